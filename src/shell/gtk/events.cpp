#include "shell/gtk/gtk_parts.hpp"

namespace narrafon::shell {

PageEvents::PageEvents() = default;

PageEvents::~PageEvents() {
  std::lock_guard lock(mutex_);
  if (scheduled_ && source_ != 0) g_source_remove(source_);
}

void PageEvents::attach(WebKitWebView* view) { view_ = view; }

void PageEvents::detach() { view_ = nullptr; }

void PageEvents::emit(const std::string& name, const json& payload) {
  std::lock_guard lock(mutex_);
  queue_.emplace_back(name, payload);
  // One idle callback drains everything queued until it runs, so a burst of
  // progress events costs one wake-up of the main loop.
  if (!scheduled_) {
    scheduled_ = true;
    source_ = g_idle_add(&PageEvents::deliver, this);
  }
}

gboolean PageEvents::deliver(gpointer data) {
  auto* self = static_cast<PageEvents*>(data);
  std::deque<std::pair<std::string, json>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->queue_);
    self->scheduled_ = false;
    self->source_ = 0;
  }
  if (!self->view_) return G_SOURCE_REMOVE;
  for (const auto& [name, payload] : batch) {
    std::string script = event_script(name, payload);
    // Nobody waits for the page's answer: a failure to deliver is ignored.
    webkit_web_view_evaluate_javascript(self->view_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace narrafon::shell

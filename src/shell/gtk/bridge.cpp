#include <memory>

#include "shell/gtk/gtk_parts.hpp"

namespace narrafon::shell {
namespace {

// One message waiting for its answer; the answer must be given on the main
// thread, in the JavaScript context the message came from.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)),
        context(static_cast<JSCContext*>(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const json& envelope) {
    std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

struct Bridge {
  WebKitWebView* view;
  App& app;
};

// Runs `fn` on the GTK main thread: at once when already there, else from
// the main loop. dispatch answers UI-thread commands on the caller's thread
// and task commands from a pool thread.
void on_main_thread(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GtkWindow* window_of(WebKitWebView* view) {
  return GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));

  json message;
  if (char* text = jsc_value_to_json(value, 0)) {
    std::string ignored;  // a discarded message is answered as a bad one
    message = parse_json(text, ignored);
    g_free(text);
  }

  // The handler is reachable from every frame of the view. The UI process
  // is told nothing about the sending frame, so the check is on the
  // document the view shows; navigation of any frame away from the page's
  // origin is refused (opener.cpp) and the page's policy allows no other
  // frame sources, so no foreign document can be there to post.
  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (!uri || !is_app_uri(uri)) {
    pending->answer(refused_envelope(message));
    return TRUE;
  }

  BridgeRequest request = parse_request(message);
  if (auto* bad = std::get_if<BadMessage>(&request)) {
    pending->answer(json{{"ok", false}, {"error", bad->error}});
  } else if (auto* call = std::get_if<CommandCall>(&request)) {
    // The reply object belongs to the main thread: the last reference must
    // not be dropped on a pool thread, so it travels on to the main loop.
    dispatch(bridge->app, call->cmd, std::move(call->args), [pending](Reply r) mutable {
      on_main_thread([p = std::move(pending), r = std::move(r)] { p->answer(reply_envelope(r)); });
    });
  } else {
    auto answer = [pending](std::optional<std::string> path) {
      pending->answer(dialog_envelope(path));
    };
    if (std::holds_alternative<PickFolder>(request)) {
      pick_folder(window_of(bridge->view), answer);
    } else if (auto* reveal = std::get_if<RevealPath>(&request)) {
      reveal_in_folder(window_of(bridge->view), reveal->path);
      answer(std::nullopt);
    } else if (auto* open = std::get_if<OpenDialog>(&request)) {
      open_file_dialog(window_of(bridge->view), *open, answer);
    } else {
      save_dialog(window_of(bridge->view), std::get<SaveDialog>(request), answer);
    }
  }
  return TRUE;
}

}  // namespace

void install_bridge(WebKitWebView* view, App& app) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  auto* bridge = new Bridge{view, app};
  g_signal_connect_data(manager, "script-message-with-reply-received::narrafon",
                        G_CALLBACK(on_message), bridge,
                        [](gpointer data, GClosure*) { delete static_cast<Bridge*>(data); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "narrafon",
                                                                         nullptr);
}

}  // namespace narrafon::shell

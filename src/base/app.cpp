/*
 * Finds the engine beside the running executable and keeps the cancel flags of running jobs. A job
 * gets its flag from enter and hands the same one back to leave. The map and closed_ are touched
 * only under mutex_, while the atomic flags can be read without it.
 */
#include "base/app.hpp"

namespace narrafon {

std::filesystem::path locate_engine() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    throw CommandError("failed to locate tts_engine sidecar: " + ec.message());
  return self.parent_path() / "tts_engine";
}

GenerationState::Flag GenerationState::enter(const std::string& job_dir) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  if (closed_) flag->store(true);
  jobs_.emplace(job_dir, flag);
  return flag;
}

void GenerationState::leave(const std::string& job_dir, const Flag& flag) {
  std::lock_guard lock(mutex_);
  auto [first, last] = jobs_.equal_range(job_dir);
  // Jobs may share a folder, so only the entry holding this very flag goes.
  for (auto it = first; it != last; ++it)
    if (it->second == flag) {
      jobs_.erase(it);
      return;
    }
}

bool GenerationState::cancel(const std::string& job_dir) {
  std::lock_guard lock(mutex_);
  auto [first, last] = jobs_.equal_range(job_dir);
  for (auto it = first; it != last; ++it) it->second->store(true);
  return first != last;
}

void GenerationState::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [_, flag] : jobs_) flag->store(true);
}

void GenerationState::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& [_, flag] : jobs_) flag->store(true);
}

std::vector<std::string> GenerationState::running() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Equal keys sit side by side in a multimap, so comparing with the last one lists each folder
  // once.
  for (const auto& [dir, _] : jobs_)
    if (out.empty() || out.back() != dir) out.push_back(dir);
  return out;
}

}  // namespace narrafon

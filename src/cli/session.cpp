#include "cli/session.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <iostream>
#include <regex>

#include "cli/files.hpp"
#include "voices/samples.hpp"
#include "jobs/outputs.hpp"

namespace narrafon::cli {
namespace {

using Clock = std::chrono::steady_clock;

int terminal_width(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string clock_text(double seconds) {
  long s = static_cast<long>(std::lround(std::max(0.0, seconds)));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

std::string& program_name_storage() {
  static std::string name = "narrafon-cli";
  return name;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

ProgressMode progress_mode(bool quiet) {
  if (quiet) return ProgressMode::Quiet;
  return ::isatty(STDERR_FILENO) ? ProgressMode::Bar : ProgressMode::Lines;
}

void ProgressView::on_job_started(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(mutex_);
  job_started_ = std::move(callback);
}

void ProgressView::emit(const std::string& name, const json& payload) {
  if (name == "job-state") {
    std::function<void(const std::string&)> callback;
    {
      std::lock_guard lock(mutex_);
      callback = job_started_;
    }
    if (callback && payload.value("state", std::string()) == "generating")
      callback(payload.value("jobDir", std::string()));
    return;
  }
  if (name != "generation-progress" && name != "podcast-progress") return;
  std::size_t completed = payload.value("completed", std::size_t{0});
  std::size_t total = payload.value("total", std::size_t{0});
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (now - last_event_ < std::chrono::milliseconds(50)) {
    base_time_ = now;
    base_done_ = completed;
  }
  last_event_ = now;
  if (mode_ == ProgressMode::Lines) {
    std::fprintf(stderr, "%s %zu/%zu\n", unit_.c_str(), completed, total);
    std::fflush(stderr);
  } else if (mode_ == ProgressMode::Bar) {
    // Reused chunks arrive by the hundred at once; the terminal needs only
    // the last of a burst.
    if (completed < total && now - last_draw_ < std::chrono::milliseconds(80)) return;
    last_draw_ = now;
    draw_bar(completed, total);
  }
}

void ProgressView::draw_bar(std::size_t completed, std::size_t total) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string eta = "--:--";
  if (completed > base_done_ && completed <= total) {
    const double spent = std::chrono::duration<double>(last_event_ - base_time_).count();
    if (spent > 0)
      eta = clock_text(spent / static_cast<double>(completed - base_done_) *
                       static_cast<double>(total - completed));
  }
  const int percent = total ? static_cast<int>(completed * 100 / total) : 0;
  char tail[160];
  std::snprintf(tail, sizeof tail, " %zu/%zu %s %3d%%  %s elapsed, %s left", completed, total,
                unit_ == "line" ? "lines" : "chunks", percent, clock_text(elapsed).c_str(),
                eta.c_str());
  const int width = terminal_width(STDERR_FILENO);
  const int bar = std::min(40, width - static_cast<int>(std::string(tail).size()) - 3);
  std::string line = "\r";
  if (bar >= 10) {
    const int filled = total ? static_cast<int>(completed * static_cast<std::size_t>(bar) / total) : 0;
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(bar - filled), '.');
    line += ']';
  }
  line += tail;
  line += "\x1b[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressView::finish() {
  std::lock_guard lock(mutex_);
  if (drawn_) std::fputs("\r\x1b[K", stderr);
  drawn_ = false;
}

void ProgressView::note(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (drawn_) std::fputs("\r\x1b[K", stderr);
  drawn_ = false;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Runs before the pool's threads exist, so they inherit the mask.
bool block_stop_signals(bool job) {
  if (!job) return false;
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return true;
}

std::filesystem::path engine_path() {
  try {
    return locate_engine();
  } catch (const std::exception&) {
    return {};  // run_engine reports the missing engine when it is needed
  }
}

}  // namespace

Session::Session(ProgressMode mode, std::string unit, bool job)
    : mode_(mode),
      job_(block_stop_signals(job)),
      unit_(unit),
      progress_(mode, std::move(unit)),
      app_{progress_, generation_, pool_.get_executor(), engine_path()},
      watcher_([this] { watch_signals(); }) {}

Session::~Session() {
  closing_ = true;
  watcher_.join();
  pool_.join();
}

void Session::watch_signals() {
  const sigset_t set = stop_signals();
  const timespec tick{0, 100'000'000};
  while (job_ && !closing_) {
    const int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      // Before any job runs (a script still being read from a pipe, say)
      // there is nothing to finish: a termination request ends the program.
      const bool nothing_running = generation_.running().empty();
      if (interrupted_.exchange(true) || (sig == SIGTERM && nothing_running)) {
        // A second request: the user does not want to wait for the chunk.
        std::lock_guard lock(hint_mutex_);
        progress_.note("Stopped." + (resume_hint_.empty() ? "" : " Resume with:\n  " + resume_hint_));
        remove_pending_outputs();
        std::_Exit(kExitInterrupted);
      }
      if (!quiet()) progress_.note("Stopping after the current " + unit_ + " (Ctrl-C again to stop at once)...");
    }
    // Asked again on every tick: a job that starts after the signal has a
    // cancel request of its own, and must still stop.
    if (interrupted_) generation_.cancel_all();
  }
}

void Session::set_resume_hint(std::string hint) {
  std::lock_guard lock(hint_mutex_);
  resume_hint_ = std::move(hint);
}

Reply Session::call(const std::string& name, json args) {
  std::promise<Reply> answer;
  dispatch(app_, name, std::move(args), [&answer](Reply r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

json Session::call_ok(const std::string& name, json args) {
  Reply reply = call(name, std::move(args));
  if (!reply.ok) throw Failure(kExitFailed, reply.error);
  return std::move(reply.value);
}

json voice_catalogue(Session& session) {
  // The core refuses a list with a bad entry; an empty or refused list is
  // no catalogue, and the page keeps its own then, as we do.
  Reply reply = session.call("refresh_voices");
  if (reply.ok && reply.value.is_array() && !reply.value.empty()) return std::move(reply.value);
  return builtin_voices();
}

const json& find_voice(const json& catalogue, const std::string& short_name) {
  for (const auto& v : catalogue)
    if (v["shortName"].get_ref<const std::string&>() == short_name) return v;
  // Closest by edit distance ignoring case; a name that contains what was
  // typed (a bare "Aria") counts as very close.
  const std::string wanted = lower(short_name);
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const auto& v : catalogue) {
    const std::string& name = v["shortName"].get_ref<const std::string&>();
    std::string low = lower(name);
    // "en-US-Arya" is one letter from Aria: compare without the suffix
    // every name shares, unless it was typed.
    if (!wanted.ends_with("neural") && low.ends_with("neural")) low.resize(low.size() - 6);
    std::size_t d = edit_distance(wanted, low);
    if (!wanted.empty() && low.find(wanted) != std::string::npos) d = std::min<std::size_t>(d, 1);
    ranked.emplace_back(d, name);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string message = "Unknown voice \"" + short_name + "\".";
  if (!ranked.empty()) {
    message += " Closest:";
    for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
      message += (i ? ", " : " ") + ranked[i].second;
    message += ".";
  }
  message += " See: " + program_name() + " voices";
  usage_error(message);
}

std::string shell_quote(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("/._-+=:,@%").find(static_cast<char>(c)) !=
                                  std::string_view::npos;
  });
  if (plain) return text;
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

const std::string& program_name() { return program_name_storage(); }
void set_program_name(std::string name) { program_name_storage() = std::move(name); }

int jobs_count(const std::string& typed) {
  if (typed.size() != 1 || typed[0] < '1' || typed[0] > '8')
    usage_error("--jobs takes a whole number from 1 to 8 (not \"" + typed + "\").");
  return typed[0] - '0';
}

std::string setting_text(const std::string& typed, const char* option, const char* unit,
                         int lo, int hi) {
  static const std::regex form("([+-]?)([0-9]{1,6})([A-Za-z%]+)");
  std::smatch m;
  auto fail = [&] {
    const std::string range = std::to_string(lo) + unit + " to +" + std::to_string(hi) + unit;
    usage_error(std::string(option) + " takes a whole number with a sign and \"" + unit +
                "\" from " + range + ", like +10" + unit + " or -10" + unit + " (not \"" + typed +
                "\").");
  };
  if (!std::regex_match(typed, m, form)) fail();
  std::string u = m[3].str();
  std::string want = unit;
  if (u.size() != want.size() ||
      !std::equal(u.begin(), u.end(), want.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      }))
    fail();
  int value = std::stoi(m[2].str());
  if (m[1] == "-") value = -value;
  if (value < lo || value > hi) fail();
  std::string out = value >= 0 ? "+" : "";
  out += std::to_string(value);
  out += unit;
  return out;
}

json job_result(const Reply& reply) {
  if (reply.ok) return reply.value;
  const bool system = reply.error.rfind("failed to ", 0) == 0;
  throw Failure(system ? kExitFailed : kExitUsage, reply.error);
}

int run_guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const Failure& f) {
    std::fflush(stderr);
    std::fprintf(stderr, "%s\n", f.what());
    return f.code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitFailed;
  }
}

int run_subcommand(const std::vector<std::string>& args, const char* help,
                   const std::function<int(const std::vector<std::string>&)>& body) {
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i)
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << help;
      return kExitDone;
    }
  return run_guarded([&] { return body(args); });
}

std::string format_duration(double ms) {
  const long tenths = std::lround(std::max(0.0, ms) / 100.0);
  const long s = tenths / 10;
  char buf[48];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld.%ld", s / 3600, s / 60 % 60, s % 60, tenths % 10);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld.%ld", s / 60, s % 60, tenths % 10);
  return buf;
}

std::string format_size(std::uintmax_t bytes) {
  char buf[32];
  if (bytes < 1000)
    std::snprintf(buf, sizeof buf, "%ju B", bytes);
  else if (bytes < 1000 * 1000)
    std::snprintf(buf, sizeof buf, "%.1f kB", static_cast<double>(bytes) / 1e3);
  else
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

}  // namespace narrafon::cli

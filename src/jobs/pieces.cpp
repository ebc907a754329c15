#include "jobs/pieces.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "jobs/engine_text.hpp"
#include "jobs/workers.hpp"
#include "base/settings_file.hpp"
#include "media/loudness_record.hpp"
#include "platform/paths.hpp"
#include "sidecar.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryStep{750};

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_piece_files(const Piece& piece) {
  ::unlink(piece.mp3.c_str());
  if (!piece.subs.empty()) ::unlink(piece.subs.c_str());
  ::unlink(loudness_record_path(piece.mp3).c_str());
}

// How long one piece may take over all its attempts: the engine's own
// per-text limit (engine.json "pieceTimeoutSeconds", 90 s by default), so a
// service that never answers costs one limit, not three.
std::chrono::seconds piece_time_limit() {
  constexpr long kDefault = 90;
  const Root root = data_root();
  if (!root.path) return std::chrono::seconds(kDefault);
  const SettingsText file = read_settings_text(*root.path / "engine.json");
  if (!file.readable()) return std::chrono::seconds(kDefault);
  const auto settings = settings_object(file.text);
  if (!settings) return std::chrono::seconds(kDefault);
  const json value = settings->value("pieceTimeoutSeconds", json());
  if (!value.is_number() || value.get<double>() < 1 || value.get<double>() > 3600)
    return std::chrono::seconds(kDefault);
  return std::chrono::seconds(static_cast<long>(value.get<double>()));
}

std::vector<std::string> engine_arguments(const Piece& piece, const std::string& text_argument) {
  std::vector<std::string> args = {"synthesize",
                                   "--voice=" + piece.voice,
                                   text_argument,
                                   "--out=" + path_text(piece.mp3),
                                   "--rate=" + piece.rate,
                                   "--pitch=" + piece.pitch,
                                   "--volume=" + piece.volume};
  if (!piece.subs.empty()) args.push_back("--subs=" + path_text(piece.subs));
  // What an offline voice measures while it encodes spares levelling the
  // decoding of its audio.
  args.push_back("--loudness=" + path_text(loudness_record_path(piece.mp3)));
  return args;
}


// What the workers of one run share. Workers run on one strand, so this is
// only ever touched by one of them at a time.
struct Run {
  const std::vector<Piece>& pieces;
  const GenerationState::Flag& cancel;
  const fs::path& work_dir;
  const PieceDone& done;
  App& app;
  std::chrono::seconds limit;

  Run(App& a, const std::vector<Piece>& p, const GenerationState::Flag& c, const fs::path& w,
      const PieceDone& d)
      : pieces(p), cancel(c), work_dir(w), done(d), app(a), limit(piece_time_limit()), ready(p.size(), 0) {}

  std::size_t next = 0;              // the next piece to take
  std::vector<char> ready;           // per piece: finished
  std::size_t completed = 0;
  std::size_t engine_pieces = 0;     // pieces the engine made in this run
  std::size_t allowed = 1;           // workers that may still take pieces
  Clock::time_point pause_until{};   // the shared back-off
  Clock::time_point reduced_at = Clock::time_point::min();
  bool stop = false;                 // a piece failed: take no more
  bool cancelled = false;
  std::optional<std::size_t> failed;
  std::string error;
};

// A refusal by an overloaded service slows the whole job: everyone waits
// out one deadline, and the job goes on with half the workers. Answers to
// attempts that were already under way when the job last slowed down say
// nothing new about the slower pace, so they only move the deadline.
void throttle(Run& run, Clock::time_point attempt_start, int attempt) {
  const auto now = Clock::now();
  run.pause_until = std::max(run.pause_until, now + kRetryStep * attempt);
  if (attempt_start >= run.reduced_at) {
    run.allowed = std::max<std::size_t>(1, run.allowed / 2);
    run.reduced_at = now;
  }
}

asio::awaitable<void> wait_out_pause(Run& run, asio::steady_timer& timer) {
  while (Clock::now() < run.pause_until) {
    timer.expires_at(run.pause_until);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// One piece, with its attempts. True when its MP3 is there.
asio::awaitable<bool> speak_piece(Run& run, std::size_t i, asio::steady_timer& timer) {
  const Piece& piece = run.pieces[i];
  if (file_exists(piece.mp3)) co_return true;  // resume: what an earlier run made
  const EngineText text = engine_text(piece.text, run.work_dir);
  std::string last_error = text.error;
  bool ready = false;
  bool abandoned = false;
  const auto piece_start = Clock::now();
  for (int attempt = 1; text.error.empty() && attempt <= kPieceAttempts; ++attempt) {
    co_await wait_out_pause(run, timer);
    if (run.stop) {
      abandoned = true;
      break;
    }
    if (run.cancel->load()) {
      run.cancelled = true;
      abandoned = true;
      break;
    }
    if (attempt > 1 && Clock::now() - piece_start >= run.limit) {
      last_error += " (gave up after " + std::to_string(run.limit.count()) + " s)";
      break;
    }
    const auto attempt_start = Clock::now();
    EngineOutcome outcome = co_await run_engine(run.app, engine_arguments(piece, text.argument));
    if (outcome.ok && file_exists(piece.mp3)) {
      ready = true;
      break;
    }
    last_error = outcome.ok ? "sidecar reported success but no file was produced" : outcome.error;
    if (attempt == kPieceAttempts) break;
    if (engine_throttled(last_error)) {
      throttle(run, attempt_start, attempt);
    } else {
      timer.expires_after(kRetryStep * attempt);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  if (ready) {
    ++run.engine_pieces;
    co_return true;
  }
  remove_piece_files(piece);
  if (!abandoned && !run.cancelled) {
    run.stop = true;
    if (!run.failed || i < *run.failed) {
      run.failed = i;
      run.error = last_error;
    }
  }
  co_return false;
}

// Takes pieces in order until none is left, the job stops, or this worker
// is no longer among the allowed ones. `solo`: only until the engine has
// made one piece, which settles the job's voice source.
asio::awaitable<void> work(Run& run, std::size_t worker, bool solo) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (solo && run.engine_pieces > 0) co_return;
    if (worker >= run.allowed || run.stop || run.next >= run.pieces.size()) co_return;
    if (run.cancel->load()) {
      run.cancelled = true;
      co_return;
    }
    const std::size_t i = run.next++;
    if (!co_await speak_piece(run, i, timer)) co_return;
    run.ready[i] = 1;
    ++run.completed;
    run.done(i, run.completed);
  }
}

}  // namespace

bool engine_throttled(const std::string& error) {
  return error.find("(HTTP 429)") != std::string::npos || error.find("(HTTP 503)") != std::string::npos;
}

boost::asio::awaitable<PiecesOutcome> run_pieces(
    App& app, const std::vector<Piece>& pieces, const GenerationState::Flag& cancel,
    const fs::path& work_dir, std::size_t workers, const PieceDone& done) {
  Run run(app, pieces, cancel, work_dir, done);
  // One engine (three pipes, one process) per worker, whatever is asked.
  run.allowed = std::clamp<std::size_t>(workers, 1, kMaxWorkers);
  co_await work(run, 0, run.allowed > 1);
  // The source may have slowed the job to one worker meanwhile.
  if (run.allowed == 1) co_await work(run, 0, false);
  if (run.allowed > 1 && !run.stop && !run.cancelled && run.next < pieces.size()) {
    // The workers report their ends through a channel, not a parallel
    // group: a group ties each spawned worker to the caller's cancellation,
    // and under load a cancellation handler of a worker that had already
    // ended ran and crashed the process. Cancel reaches the workers through
    // the job's own flag.
    const auto executor = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(executor);
    const std::size_t count = std::min(run.allowed, pieces.size() - run.next);
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr)> ended(executor,
                                                                                                  count);
    for (std::size_t w = 0; w < count; ++w)
      asio::co_spawn(strand, work(run, w, false),
                     [&ended](std::exception_ptr e) { ended.try_send(boost::system::error_code(), e); });
    std::exception_ptr failure;
    for (std::size_t w = 0; w < count; ++w) {
      std::exception_ptr e = co_await ended.async_receive(asio::use_awaitable);
      if (e && !failure) failure = e;
    }
    if (failure) std::rethrow_exception(failure);
  }
  PiecesOutcome outcome;
  while (outcome.finished < pieces.size() && run.ready[outcome.finished]) ++outcome.finished;
  outcome.completed = run.completed;
  outcome.cancelled = run.cancelled;
  if (!run.cancelled && run.failed) {
    outcome.failed = run.failed;
    outcome.error = run.error;
  }
  co_return outcome;
}

}  // namespace narrafon

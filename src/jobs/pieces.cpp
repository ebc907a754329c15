#include "jobs/pieces.hpp"

#include <unistd.h>

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "jobs/engine_text.hpp"
#include "base/settings_file.hpp"
#include "platform/paths.hpp"
#include "sidecar.hpp"

namespace narrafon {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kRetryStep{750};

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

void remove_piece_files(const Piece& piece) {
  ::unlink(piece.mp3.c_str());
  if (!piece.subs.empty()) ::unlink(piece.subs.c_str());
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
  return args;
}

}  // namespace

boost::asio::awaitable<PiecesOutcome> run_pieces(
    App& app, const std::vector<Piece>& pieces, const GenerationState::Flag& cancel,
    const fs::path& work_dir, const std::function<void(std::size_t index)>& done) {
  PiecesOutcome outcome;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto limit = piece_time_limit();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (cancel->load()) {
      outcome.cancelled = true;
      break;
    }
    const Piece& piece = pieces[i];
    bool ready = file_exists(piece.mp3);  // resume: what an earlier run made
    std::string last_error;
    EngineText text;
    if (!ready) {
      text = engine_text(piece.text, work_dir);
      last_error = text.error;
    }
    const auto piece_start = std::chrono::steady_clock::now();
    for (int attempt = 1; !ready && text.error.empty() && attempt <= kPieceAttempts; ++attempt) {
      if (cancel->load()) {
        outcome.cancelled = true;
        break;
      }
      if (attempt > 1 && std::chrono::steady_clock::now() - piece_start >= limit) {
        last_error += " (gave up after " + std::to_string(limit.count()) + " s)";
        break;
      }
      EngineOutcome run = co_await run_engine(app, engine_arguments(piece, text.argument));
      if (run.ok && file_exists(piece.mp3)) {
        ready = true;
        break;
      }
      last_error = run.ok ? "sidecar reported success but no file was produced" : run.error;
      if (attempt < kPieceAttempts) {
        timer.expires_after(kRetryStep * attempt);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
    }
    if (!ready) {
      remove_piece_files(piece);
      if (!outcome.cancelled) {
        outcome.failed = i;
        outcome.error = last_error;
      }
      break;
    }
    outcome.finished = i + 1;
    done(i);
  }
  co_return outcome;
}

}  // namespace narrafon

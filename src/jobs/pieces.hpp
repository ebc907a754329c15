#pragma once
// The piece runner: one engine run per piece of a job (a chunk of a
// voice-over, a line of a podcast), with retries and back-off, a cancel
// check before every attempt, reuse of pieces an earlier run finished, and a
// call after each finished piece for progress. Up to `workers` engines run
// at once; pieces are taken in order but may finish in any order.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app.hpp"

namespace narrafon {

struct Piece {
  std::string text;
  std::string voice;
  std::string rate, pitch, volume;  // the engine's setting texts
  std::filesystem::path mp3;
  std::filesystem::path subs;  // word timings; empty: none asked for
};

struct PiecesOutcome {
  std::size_t finished = 0;   // pieces done, in order, before any stop
  std::size_t completed = 0;  // pieces done, in any order (>= finished)
  bool cancelled = false;
  // The first piece that failed all its attempts, and the last reason.
  std::optional<std::size_t> failed;
  std::string error;
};

inline constexpr int kPieceAttempts = 3;

// Called once per finished piece with its index and the number of pieces
// finished so far, which only ever grows. Never called concurrently.
using PieceDone = std::function<void(std::size_t index, std::size_t completed)>;

// Runs the pieces in `work_dir` (where long texts are handed over as files)
// with up to `workers` engines at once (at least one). The first piece that
// needs the engine runs alone, so that it settles the job's voice source
// before any other starts. A piece whose MP3 exists already is reused as it
// is. A piece that fails or is cancelled leaves no files behind; pieces
// finished by other workers stay for a resume.
boost::asio::awaitable<PiecesOutcome> run_pieces(
    App& app, const std::vector<Piece>& pieces, const GenerationState::Flag& cancel,
    const std::filesystem::path& work_dir, std::size_t workers, const PieceDone& done);

// True when an engine's failure says the online service is overloaded or
// limiting requests (HTTP 429 or 503): every worker then backs off.
bool engine_throttled(const std::string& error);

}  // namespace narrafon

#pragma once
// The piece runner: one engine run per piece of a job (a chunk of a
// voice-over, a line of a podcast), with retries and back-off, a cancel
// check before every attempt, reuse of pieces an earlier run finished, and a
// call after each finished piece for progress.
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
  std::size_t finished = 0;  // pieces done, in order, before any stop
  bool cancelled = false;
  // The piece that failed all its attempts, and the last reason.
  std::optional<std::size_t> failed;
  std::string error;
};

inline constexpr int kPieceAttempts = 3;

// Runs the pieces in order in `work_dir` (where long texts are handed over
// as files). A piece whose MP3 exists already is reused as it is. A piece
// that fails or is cancelled leaves no files behind.
boost::asio::awaitable<PiecesOutcome> run_pieces(
    App& app, const std::vector<Piece>& pieces, const GenerationState::Flag& cancel,
    const std::filesystem::path& work_dir, const std::function<void(std::size_t index)>& done);

}  // namespace narrafon

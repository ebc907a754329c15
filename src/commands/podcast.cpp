// Podcasts: one engine run per dialogue line into its own segment, then one
// MP3 joined with runs of silent frames between the lines.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "commands/commands.hpp"
#include "commands/file_bytes.hpp"
#include "commands/trim.hpp"
#include "commands/workdir.hpp"
#include "platform/paths.hpp"
#include "sidecar.hpp"

namespace narrafon {
namespace {

constexpr const char* kCommand = "generate_podcast";
constexpr std::uint32_t kMaxGapMs = 60000;
constexpr int kAttempts = 3;

struct PodcastCharacter {
  std::string voice_id;
};

struct PodcastDialogue {
  std::uint64_t character_index = 0;
  std::string text;
  float speed = 1.0f;
  std::int32_t pitch = 0;
  std::int32_t volume = 0;
};

struct PodcastRequest {
  std::vector<PodcastCharacter> characters;
  std::vector<PodcastDialogue> dialogues;
  std::uint32_t gap_ms = 300;
  // A folder of an earlier, stopped run of the same request: its segments
  // are reused. The page never sends it; the command line resumes with it.
  std::optional<std::string> job_dir;
};

// ---- decoding the request, with the bridge's argument-error texts --------

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

[[noreturn]] void reject(const std::string& reason) {
  throw CommandError(invalid_args(kCommand, "request", reason));
}

[[noreturn]] void wrong_type(const json& v, const std::string& expected) {
  reject("invalid type: " + describe(v) + ", expected " + expected);
}

// A required member: absent is refused, null fails its type check later.
const json& required(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) reject(std::string("missing field `") + key + "`");
  return *it;
}

// An optional member: absent and null both mean the default.
const json* optional(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

const json& expect_object(const json& v, const char* record) {
  if (!v.is_object()) wrong_type(v, std::string("struct ") + record);
  return v;
}

const json& expect_array(const json& v) {
  if (!v.is_array()) wrong_type(v, "a sequence");
  return v;
}

std::string decode_string(const json& v) {
  if (!v.is_string()) wrong_type(v, "a string");
  return v.get<std::string>();
}

// Integers must be whole JSON integers within the target's range.
template <typename Int>
Int decode_int(const json& v, const char* type) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        i <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(i);
  } else {
    wrong_type(v, type);
  }
  reject("invalid value: integer `" + v.dump() + "`, expected " + type);
}

// Any JSON number, narrowed to single precision as the page's value is.
float decode_f32(const json& v) {
  if (!v.is_number()) wrong_type(v, "f32");
  const double d = v.get<double>();
  // Narrowing a double beyond float's range is undefined; it means infinity.
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

PodcastRequest decode_request(const json& args) {
  const json& r = expect_object(arg_object(args, kCommand, "request"), "PodcastRequest");
  PodcastRequest request;
  for (const json& c : expect_array(required(r, "characters"))) {
    expect_object(c, "PodcastCharacter");
    request.characters.push_back({decode_string(required(c, "voiceId"))});
  }
  for (const json& d : expect_array(required(r, "dialogues"))) {
    expect_object(d, "PodcastDialogue");
    PodcastDialogue line;
    line.character_index = decode_int<std::uint64_t>(required(d, "characterIndex"), "u64");
    line.text = decode_string(required(d, "text"));
    if (const json* v = optional(d, "speed")) line.speed = decode_f32(*v);
    if (const json* v = optional(d, "pitch")) line.pitch = decode_int<std::int32_t>(*v, "i32");
    if (const json* v = optional(d, "volume")) line.volume = decode_int<std::int32_t>(*v, "i32");
    request.dialogues.push_back(std::move(line));
  }
  if (const json* v = optional(r, "gapMs")) request.gap_ms = decode_int<std::uint32_t>(*v, "u32");
  if (const json* v = optional(r, "jobDir")) request.job_dir = decode_string(*v);
  return request;
}

// ---- the engine's setting texts --------------------------------------------

std::string signed_text(std::int64_t value, const char* unit) {
  std::string out = value >= 0 ? "+" : "";
  out += std::to_string(value);
  out += unit;
  return out;
}

// Speed factor to the engine's percentage, in single precision like the
// page's value: halves away from zero, no number gives 0, clamped to 32 bits.
std::int32_t rate_percent(float speed) {
  const float offset = speed - 1.0f;
  const float percent = std::round(offset * 100.0f);
  if (std::isnan(percent)) return 0;
  if (percent >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (percent <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(percent);
}

// ---- the silence between lines -------------------------------------------

// One MPEG-2 Layer III frame of silence at 24 kHz mono 48 kbit/s: 24 ms.
constexpr std::size_t kFrameBytes = 144;
// Silence is written from a block of at most this many frames (about 1.5 s),
// so a long gap never sits in memory whole.
constexpr std::size_t kBlockFrames = 64;

std::size_t gap_frames(std::uint32_t gap_ms) {
  return static_cast<std::size_t>(std::round(static_cast<float>(gap_ms) / 24.0f));
}

std::string silent_block(std::size_t frames) {
  std::string frame(kFrameBytes, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xF3';
  frame[2] = '\x64';
  frame[3] = '\xC0';
  std::string block;
  block.reserve(frames * kFrameBytes);
  for (std::size_t i = 0; i < frames; ++i) block += frame;
  return block;
}

// Empty on success, else the reason.
std::string write_gap(OutputFile& out, const std::string& block, std::size_t frames) {
  for (std::size_t left = frames; left > 0;) {
    const std::size_t n = std::min(left, kBlockFrames);
    if (auto why = out.write_all(std::string_view(block).substr(0, n * kFrameBytes));
        !why.empty())
      return why;
    left -= n;
  }
  return {};
}

json result_json(const std::filesystem::path& dir, const std::filesystem::path& output,
                 const std::vector<std::string>& segments, std::size_t completed,
                 std::size_t total, bool cancelled, const std::optional<std::string>& error) {
  json result = json::object();
  result["jobDir"] = path_text(dir);
  result["outputPath"] = path_text(output);
  result["segmentPaths"] = segments;
  result["completed"] = completed;
  result["total"] = total;
  result["cancelled"] = cancelled;
  result["failed"] = error.has_value();
  result["error"] = error ? json(*error) : json(nullptr);
  return result;
}

void join_segments(const std::filesystem::path& output,
                   const std::vector<std::filesystem::path>& segments,
                   std::uint32_t gap_ms) {
  const std::size_t frames = gap_frames(gap_ms);
  const std::string block = silent_block(std::min(frames, kBlockFrames));
  std::error_code ec;
  OutputFile out(output, ec);
  if (ec) throw CommandError("failed to create output file: " + os_error(ec));
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (k > 0) {
      if (auto why = write_gap(out, block, frames); !why.empty())
        throw CommandError("failed to write gap: " + why);
    }
    // One segment in memory at a time.
    const std::string bytes = read_file_bytes(segments[k], ec);
    if (ec)
      throw CommandError("failed to read segment " + path_text(segments[k]) +
                         ": " + os_error(ec));
    if (auto why = out.write_all(bytes); !why.empty())
      throw CommandError("failed to write output: " + why);
  }
  if (auto why = out.close(); !why.empty())
    throw CommandError("failed to write output: " + why);
}

}  // namespace

boost::asio::awaitable<json> generate_podcast(App& app, json args) {
  const PodcastRequest request = decode_request(args);
  std::atomic<bool>& cancel = app.generation.cancel_requested;
  // Starting clears any earlier request, even when the checks below refuse.
  cancel.store(false);

  if (request.dialogues.empty()) throw CommandError("Add at least one dialogue line.");
  if (request.characters.empty()) throw CommandError("No characters defined.");
  // Nobody means an hour of silence between two lines; a typo must not
  // turn into gigabytes of output.
  if (request.gap_ms > kMaxGapMs)
    throw CommandError("Gap between lines must be at most 60000 ms.");

  Root root = cache_root();
  if (!root.path) throw CommandError("failed to resolve cache dir: " + root.error);
  std::error_code ec;
  std::filesystem::path dir;
  if (request.job_dir && !trim_white_space(*request.job_dir).empty()) {
    dir = *request.job_dir;
    if (request.job_dir->find('\0') != std::string::npos)
      ec = std::make_error_code(std::errc::invalid_argument);
    else
      std::filesystem::create_directories(dir, ec);
  } else {
    dir = create_timestamped_dir(*root.path / "podcasts", ec);
  }
  if (ec) throw CommandError("failed to create job dir: " + os_error(ec));
  mark_voice_source_folder(dir);
  const std::filesystem::path output = dir / "podcast.mp3";

  const std::size_t total = request.dialogues.size();
  std::vector<std::filesystem::path> segments;
  std::vector<std::string> segment_texts;
  auto stopped = [&](std::size_t completed, bool cancelled,
                     std::optional<std::string> error) {
    return result_json(dir, output, segment_texts, completed, total, cancelled, error);
  };

  for (std::size_t i = 0; i < total; ++i) {
    if (cancel.load()) co_return stopped(i, true, std::nullopt);
    const PodcastDialogue& line = request.dialogues[i];
    const std::string_view text = trim_white_space(line.text);
    if (text.empty()) continue;
    if (line.character_index >= request.characters.size())
      co_return stopped(i, false, "Dialogue " + std::to_string(i + 1) +
                                      " references an unknown character.");

    const std::filesystem::path segment = dir / numbered_name("seg_", i, ".mp3");
    const std::vector<std::string> engine_args = {
        "synthesize",
        "--voice=" + request.characters[line.character_index].voice_id,
        "--text=" + std::string(text),
        "--out=" + path_text(segment),
        "--rate=" + signed_text(rate_percent(line.speed), "%"),
        "--pitch=" + signed_text(line.pitch, "Hz"),
        "--volume=" + signed_text(line.volume, "%")};

    // Resume: a segment an earlier run finished is used as it is.
    bool done = request.job_dir.has_value() && std::filesystem::exists(segment, ec);
    std::string last_error;
    for (int attempt = 0; attempt < kAttempts && !done; ++attempt) {
      EngineOutcome outcome = co_await run_engine(app, engine_args);
      if (!outcome.ok) {
        last_error = outcome.error;
      } else if (std::filesystem::exists(segment, ec)) {
        done = true;
      } else {
        last_error = "sidecar reported success but no file was produced";
      }
    }
    if (!done)
      co_return stopped(i, false,
                        "Dialogue " + std::to_string(i + 1) + " failed: " + last_error);

    segments.push_back(segment);
    segment_texts.push_back(path_text(segment));
    try {
      // The folder names the podcast, so a page follows only its own.
      json payload = json::object();
      payload["completed"] = i + 1;
      payload["total"] = total;
      payload["jobDir"] = path_text(dir);
      app.events.emit("podcast-progress", payload);
    } catch (...) {
      // Nobody may be listening; the podcast goes on regardless.
    }
  }

  if (segments.empty()) throw CommandError("No dialogue with text to generate.");
  join_segments(output, segments, request.gap_ms);
  co_return stopped(total, false, std::nullopt);
}

}  // namespace narrafon

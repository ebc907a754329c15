// generate_podcast and run_podcast: the podcast request decoded with the
// bridge's argument-error texts, then spoken by the podcast job. Both take
// `lexicon` and `extraLexicon` as run_voiceover does (commands/lexicon_use.hpp);
// a resume reads the lines with the entries its job recorded.
// `tags` ({title, author, album, year, language, coverPath}) and `writeTags`
// shape the ID3 tag of run_podcast's MP3.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "commands/book_settings.hpp"
#include "commands/commands.hpp"
#include "commands/lexicon_use.hpp"
#include "commands/loudness_setting.hpp"
#include "base/trim.hpp"
#include "jobs/job_folder.hpp"
#include "jobs/podcast.hpp"
#include "jobs/workers.hpp"

namespace narrafon {
namespace {

// The command whose arguments are being decoded, for the error texts.
thread_local const char* kCommand = "generate_podcast";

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
    // Signed only when written with a minus ("-0" among them); compared
    // with the target's range without wrapping its maximum.
    auto i = v.get<std::int64_t>();
    if (std::in_range<Int>(i)) return static_cast<Int>(i);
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

}  // namespace

boost::asio::awaitable<json> generate_podcast(App& app, json args) {
  kCommand = "generate_podcast";
  PodcastRequest request = decode_request(args);
  request.lexicon = job_lexicon(args, kCommand);
  check_podcast_request(request);
  const std::size_t workers = job_workers(args.value("jobs", json()));
  const auto dir = podcast_folder(request.job_dir);
  RunningJob running(app, dir);
  co_return co_await speak_podcast(app, request, dir, running.cancel(), workers);
}

namespace {

// Each character's voice once, in the order of the cast.
json podcast_voices(const json& request) {
  json voices = json::array();
  for (const auto& c : request.value("characters", json::array())) {
    const json voice = c.is_object() ? c.value("voiceId", json()) : json();
    if (voice.is_string() && std::find(voices.begin(), voices.end(), voice) == voices.end())
      voices.push_back(voice);
  }
  return voices;
}

}  // namespace

boost::asio::awaitable<json> run_podcast(App& app, json args) {
  const char* cmd = "run_podcast";
  kCommand = cmd;
  PodcastRequest request = decode_request(args);
  json request_json = arg_object(args, cmd, "request");
  PodcastDelivery delivery;
  delivery.workers = job_workers(args.value("jobs", json()));
  delivery.output = arg_opt_string(args, cmd, "output");
  delivery.force = args.contains("force") && arg_bool(args, cmd, "force");
  delivery.keep_chunks = args.contains("keepChunks") && arg_bool(args, cmd, "keepChunks");
  if (auto inputs = arg_opt_strings(args, cmd, "inputs")) delivery.inputs = *inputs;
  std::optional<std::string> name = arg_opt_string(args, cmd, "name");
  const std::optional<LoudnessTarget> loudness = loudness_argument(args, cmd);
  delivery.loudness = loudness.value_or(configured_loudness());
  if (args.contains("tags") && !args["tags"].is_null()) {
    const json& t = arg_object(args, cmd, "tags");
    delivery.tags.title = arg_opt_string(t, cmd, "title");
    delivery.tags.author = arg_opt_string(t, cmd, "author");
    delivery.tags.album = arg_opt_string(t, cmd, "album");
    delivery.tags.year = arg_opt_string(t, cmd, "year");
    delivery.tags.language = arg_opt_string(t, cmd, "language");
    delivery.tags.cover_path = arg_opt_string(t, cmd, "coverPath");
  }
  delivery.write_tags = optional_bool_argument(args, cmd, "writeTags");
  delivery.configured_write_tags = configured_book_settings().write_tags;

  if (request.job_dir && !trim_white_space(*request.job_dir).empty()) {
    // A resume: the job's own request, and what it was delivered to.
    const std::string dir = *request.job_dir;
    const json record = read_job_record(dir, "podcast");
    json recorded;
    try {
      recorded = record.at("request");
      if (!delivery.output && record.at("output").is_string())
        delivery.output = record["output"].get<std::string>();
      delivery.force = delivery.force || record.at("force").get<bool>();
      delivery.keep_chunks = delivery.keep_chunks || record.at("keepChunks").get<bool>();
      if (!name && record.value("name", json()).is_string()) name = record["name"].get<std::string>();
      // The level the job started with, unless this run names one.
      if (!loudness && record.value("loudness", json()).is_string())
        if (auto recorded_level = parse_loudness_target(record["loudness"].get<std::string>()))
          delivery.loudness = *recorded_level;
    } catch (const json::exception&) {
      throw CommandError(dir + "/job.json is damaged; the job cannot be resumed.");
    }
    if (!request.dialogues.empty()) {
      if (request_json.value("characters", json()) != recorded.value("characters", json()) ||
          request_json.value("dialogues", json()) != recorded.value("dialogues", json()) ||
          (request_json.contains("gapMs") &&
           request_json["gapMs"] != recorded.value("gapMs", json(300))))
        throw CommandError("The script, cast or gap differ from the ones job " + dir +
                           " was started with; run without --resume to start a new podcast.");
    }
    recorded["jobDir"] = dir;
    request = decode_request(json{{"request", recorded}});
    request_json = recorded;
    // The entries the job started with; none in records from before them.
    try {
      if (auto it = record.find("lexicon"); it != record.end())
        for (const json& e : *it) request.lexicon.push_back(lexicon_entry_from_json(e));
    } catch (const std::exception&) {
      throw CommandError(dir + "/job.json is damaged; the job cannot be resumed.");
    }
  } else {
    request.lexicon = job_lexicon(args, cmd);
  }
  const json voices = podcast_voices(request_json);
  json result = co_await run_podcast_job(app, std::move(request), std::move(request_json), name,
                                         std::move(delivery));
  if (!result["cancelled"].get<bool>() && !result["failed"].get<bool>())
    list_among_recent(app, "podcast", result["name"], voices, result["outputPath"], nullptr);
  co_return result;
}

}  // namespace narrafon

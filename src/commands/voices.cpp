// The voice catalogue (asked of the engine every time) and spoken previews,
// cached on disk by voice and text.
#include <algorithm>
#include <cstdio>

#include <glib.h>

#include "commands/commands.hpp"
#include "commands/lexicon_use.hpp"
#include "commands/voice_reach.hpp"
#include "jobs/engine_text.hpp"
#include "jobs/spoken_plan.hpp"
#include "jobs/workers.hpp"
#include "base/file_bytes.hpp"
#include "base/siphash.hpp"
#include "commands/voices.hpp"
#include "base/trim.hpp"
#include "base/workdir.hpp"
#include "base/json_text.hpp"
#include "voices/samples.hpp"
#include "voices/voice_list.hpp"
#include "platform/paths.hpp"
#include "sidecar.hpp"
#include "script/lexicon_cache.hpp"

namespace narrafon {
namespace {

// How the engine's report of a run begins when the offline voice spoke.
constexpr const char* kOfflineVoiceNote = "offline voice ";

constexpr const char* kDefaultPreviewText =
    "Hello! This is a preview of how I sound, from Narrafon TTS by Brightlark.";

// The voice name as a file name: the characters that some file systems
// refuse become underscores; everything else stays readable.
std::string safe_name(std::string_view short_name) {
  std::string out(short_name);
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos; },
      '_');
  return out;
}

// The text key: SipHash-1-3 with a zero key over the UTF-8 bytes and a
// closing 0xFF, so that stored previews keep their names across versions.
std::string text_hash(std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\xff');
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx",
                static_cast<unsigned long long>(siphash13(0, 0, bytes)));
  return hex;
}

std::string base64(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

}  // namespace

std::string preview_file_name(std::string_view short_name, std::string_view text) {
  return safe_name(short_name) + "-" + text_hash(text) + ".mp3";
}

std::string offline_preview_file_name(std::string_view short_name, std::string_view text) {
  return safe_name(short_name) + "-" + text_hash(text) + ".offline.mp3";
}

boost::asio::awaitable<json> list_voices(App& app, json) {
  std::vector<std::string> engine_args = {"list-voices"};
  EngineOutcome outcome = co_await run_engine(app, std::move(engine_args));
  if (!outcome.ok) throw CommandError(outcome.error);
  co_return outcome.output;
}

// The catalogue as the front ends take it: checked here, once for both, and
// refused whole when one entry is bad, so it never replaces a good list.
boost::asio::awaitable<json> refresh_voices(App& app, json args) {
  const json text = co_await list_voices(app, std::move(args));
  std::string why;
  json list = parse_json(text.get_ref<const std::string&>(), why);
  if (!why.empty()) throw CommandError("The voice list is not a JSON array.");
  check_voice_list(list);
  co_return list;
}

static std::string preview_spoken_text(const std::string& text, const std::vector<LexiconEntry>& entries,
                                const std::string& short_name) {
  // Pause marks are not read out; a preview is short, so they are left out
  // rather than made into silence.
  const auto lexicon = entries.empty() ? nullptr : shared_prepared_lexicon(entries, short_name);
  const SpokenLine line = plan_line(text, lexicon.get(), "The preview text");
  if (line.parts.empty()) return text;
  if (line.parts.size() == 1 && line.parts[0].pause_ms == 0 && line.trailing_ms == 0)
    return line.parts[0].spoken;
  std::string out;
  for (const auto& part : line.parts) out += (out.empty() ? "" : " ") + part.spoken;
  return out;
}

// The text the engine is given for these arguments: without a text of its
// own, a voice whose locale is given speaks its sample sentence, in its own
// language. Read as a job would read it (the dictionary, with the
// command's `lexicon` and `extraLexicon` as for run_voiceover); the cache is
// keyed by what the engine says, so a changed entry is heard at once and a
// text the dictionary leaves alone keeps its stored preview.
static std::string preview_text(const json& args, const std::string& short_name) {
  const std::optional<std::string> text = arg_opt_string(args, "preview_voice", "text");
  const std::optional<std::string> locale = arg_opt_string(args, "preview_voice", "locale");
  const std::string typed = text && !trim_white_space(*text).empty() ? *text
                            : locale ? sample_sentence(short_name, *locale)
                                     : std::string(kDefaultPreviewText);
  return preview_spoken_text(typed, job_lexicon(args, "preview_voice"), short_name);
}

std::filesystem::path cached_preview_file(const std::filesystem::path& previews, const json& args) {
  const std::string short_name = arg_string(args, "preview_voice", "shortName");
  const std::string chosen = preview_text(args, short_name);
  const std::filesystem::path online = previews / preview_file_name(short_name, chosen);
  const std::filesystem::path offline = previews / offline_preview_file_name(short_name, chosen);
  const std::string source = configured_voice_source();
  if (source == "offline") return offline;
  std::error_code ec;
  if (source != "online" && !std::filesystem::exists(online, ec) && std::filesystem::exists(offline, ec))
    return offline;
  return online;
}

boost::asio::awaitable<json> preview_voice(App& app, json args) {
  const std::string short_name = arg_string(args, "preview_voice", "shortName");
  const std::string chosen = preview_text(args, short_name);

  // The file name would end at the NUL and could name another voice's
  // cached preview; the engine could not be given it either.
  if (has_nul(short_name))
    throw CommandError("failed to run tts_engine sidecar: " +
                       os_error(std::make_error_code(std::errc::invalid_argument)));

  Root root = data_root();
  if (!root.path)
    throw CommandError("failed to resolve app data dir: " + root.error);
  const std::filesystem::path folder = *root.path / "previews";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw CommandError("failed to create cache dir: " + os_error(ec));
  sweep_stale_working_files(folder);

  // A preview made by the offline voice in an online voice's place is kept
  // under its own name and played from the cache only while the offline
  // voices are chosen; otherwise the engine is asked again, so the online
  // voice is heard as soon as the service answers.
  const bool offline_chosen = configured_voice_source() == "offline";
  const std::filesystem::path online_file = folder / preview_file_name(short_name, chosen);
  const std::filesystem::path offline_file = folder / offline_preview_file_name(short_name, chosen);
  std::filesystem::path file = offline_chosen ? offline_file : online_file;

  if (!std::filesystem::exists(file, ec)) {
    // A voice the source in use cannot speak is refused as a job would be,
    // before a preview of character names is made and kept.
    std::vector<VoiceText> parts{VoiceText{short_name, chosen}};
    co_await refuse_unreachable_voices(std::move(parts));
    const EngineText text_arg = engine_text(chosen, folder);
    if (!text_arg.error.empty()) throw CommandError(text_arg.error);
    std::vector<std::string> engine_args = {
        "synthesize",          "--voice=" + short_name,
        text_arg.argument,     "--out=" + path_text(file),
        "--rate=+0%",          "--pitch=+0Hz",
        "--volume=+0%"};
    EngineOutcome outcome = co_await run_engine(app, std::move(engine_args));
    if (!outcome.ok) {
      // Whatever a failed run left would otherwise be served from the
      // cache for ever.
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      throw CommandError(outcome.error);
    }
    // The engine names the voice it used first on its output.
    if (!offline_chosen && outcome.output.rfind(kOfflineVoiceNote, 0) == 0) {
      std::filesystem::rename(online_file, offline_file, ec);
      if (!ec) file = offline_file;
    }
  }

  std::string bytes = read_file_bytes(file, ec);
  if (ec) throw CommandError("failed to read preview file: " + os_error(ec));
  co_return base64(bytes);
}

}  // namespace narrafon

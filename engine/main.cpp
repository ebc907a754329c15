// tts_engine: turns text into an MP3 file with a named voice, or lists the
// voices. Every failure ends with exit code 1 (2 for a bad command line)
// and one readable line on standard error.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"
#include "offline_voice.hpp"
#include "online_settings.hpp"
#include "online_voice.hpp"
#include "output_files.hpp"
#include "prosody.hpp"
#include "source_marker.hpp"
#include "speech.hpp"
#include "words.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: tts_engine synthesize --voice=NAME --text=TEXT --out=FILE --rate=+0% --pitch=+0Hz "
    "--volume=+0% [--subs=FILE] | tts_engine list-voices";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Messages reach the user as one line: no line breaks, and an echoed
// argument is cut short.
std::string one_line(std::string_view s, size_t limit = 400) {
  std::string out;
  for (char c : s) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  if (out.size() > limit) out = out.substr(0, limit) + "...";
  return out;
}

std::string in_quotes(std::string_view s) { return "\"" + one_line(s, 60) + "\""; }

struct SynthesizeArgs {
  std::string voice, text, out, rate, pitch, volume;
  std::optional<std::string> subs;
};

SynthesizeArgs parse_synthesize(const std::vector<std::string_view>& args) {
  static const std::vector<std::string> kRequired = {"--voice=", "--text=",  "--out=",
                                                     "--rate=",  "--pitch=", "--volume="};
  std::map<std::string, std::string> values;
  for (auto arg : args) {
    const auto eq = arg.find('=');
    const std::string key(arg.substr(0, eq == std::string_view::npos ? arg.size() : eq + 1));
    const bool known = key == "--subs=" || std::find(kRequired.begin(), kRequired.end(), key) != kRequired.end();
    if (!known) throw UsageError("Unknown option " + in_quotes(arg) + ". " + kUsage);
    if (values.count(key)) throw UsageError("Option " + key + " is given more than once.");
    values[key] = std::string(arg.substr(eq + 1));
  }
  for (const auto& key : kRequired)
    if (!values.count(key)) throw UsageError("Missing option " + key + ". " + kUsage);

  SynthesizeArgs a{values["--voice="], values["--text="], values["--out="],
                   values["--rate="],  values["--pitch="], values["--volume="], std::nullopt};
  if (values.count("--subs=")) a.subs = values["--subs="];
  if (a.out.empty()) throw UsageError("Option --out= needs a file path.");
  if (a.subs && a.subs->empty()) throw UsageError("Option --subs= needs a file path.");
  if (a.subs && std::filesystem::path(*a.subs).lexically_normal() ==
                    std::filesystem::path(a.out).lexically_normal())
    throw UsageError("Options --out= and --subs= name the same file.");
  return a;
}

// What one backend produced: the MP3 went to the file, the timings come back.
struct Spoken {
  std::vector<engine::Word> words;
  std::string note;  // for people reading standard output
};

Spoken speak_offline(const SynthesizeArgs& a, const std::u32string& text, std::FILE* mp3) {
  const auto voice = engine::find_voice(a.voice);
  if (!voice) throw std::runtime_error("Unknown voice " + in_quotes(a.voice) + ".");
  engine::init_espeak();
  const engine::OfflineVoice offline = engine::choose_offline_voice(*voice);
  const engine::Prosody prosody = engine::make_prosody(a.rate, a.pitch, a.volume, offline.speaking_hz,
                                                        offline.pitch_shift);
  auto result = engine::synthesize(text, offline.espeak_name, prosody, mp3);
  return {std::move(result.words), "offline voice " + offline.espeak_name + ", rate " +
                                       std::to_string(prosody.rate) + " wpm, pitch " +
                                       std::to_string(prosody.pitch) + ", volume " +
                                       std::to_string(prosody.volume)};
}

Spoken speak_online(const engine::EngineSettings& settings, const SynthesizeArgs& a,
                    const std::u32string& text, std::FILE* mp3) {
  auto words = engine::synthesize_online(settings, {a.voice, a.rate, a.pitch, a.volume, engine::to_utf8(text)},
                                         mp3);
  return {std::move(words), "online voice " + one_line(a.voice, 60)};
}

const char* source_label(engine::VoiceSource s) {
  return s == engine::VoiceSource::online ? "online" : "offline";
}

int run_synthesize(const std::vector<std::string_view>& args) {
  const SynthesizeArgs a = parse_synthesize(args);
  const engine::EngineSettings settings = engine::load_settings();

  // Checked before anything is spoken, whichever voice source speaks.
  engine::parse_signed_setting(a.rate, "%", "rate");
  engine::parse_signed_setting(a.pitch, "Hz", "pitch");
  engine::parse_signed_setting(a.volume, "%", "volume");
  const std::u32string text = engine::clean_text(a.text);
  // An empty request is a mistake upstream rather than a wish for silence.
  if (engine::is_blank(text)) throw std::runtime_error("There is no text to speak.");

  // A job already begun keeps the source its first chunk used.
  const auto marker = engine::find_marker(a.out);
  const auto decided = marker ? engine::read_marker(*marker) : std::nullopt;
  engine::VoiceSource source = settings.voice_source;
  if (decided) {
    if (source != engine::VoiceSource::automatic && source != *decided)
      throw std::runtime_error(std::string("This job was started with the ") + source_label(*decided) +
                               " voices and cannot go on with the " + source_label(source) +
                               " ones; start it again to change.");
    source = *decided;
  }
  if (source == engine::VoiceSource::online) engine::parse_endpoint(settings.endpoint);

  engine::install_cleanup_on_signals();
  engine::PendingFile mp3, subs;
  engine::VoiceSource used = engine::VoiceSource::offline;
  Spoken spoken;
  try {
    mp3 = engine::open_pending(a.out);
    if (a.subs) subs = engine::open_pending(*a.subs);
    if (source == engine::VoiceSource::offline) {
      spoken = speak_offline(a, text, mp3.file);
    } else {
      try {
        spoken = speak_online(settings, a, text, mp3.file);
        used = engine::VoiceSource::online;
      } catch (const engine::ServiceError& e) {
        // Automatic speaks offline only when the service cannot be reached
        // at all; a service that answers with a refusal is reported.
        if (source != engine::VoiceSource::automatic || !e.unreachable) throw;
        spoken = speak_offline(a, text, mp3.file);
      }
    }
    engine::finish_writing(mp3);
    if (a.subs) {
      const std::string json = engine::words_json(spoken.words);
      if (std::fwrite(json.data(), 1, json.size(), subs.file) != json.size())
        throw std::runtime_error("Cannot write " + *a.subs + ".");
      engine::commit(subs);
    }
    try {
      if (marker && !decided) engine::write_marker(*marker, used);
      engine::commit(mp3);
    } catch (...) {
      // Never leave timings for audio that is not there.
      if (a.subs) std::remove(a.subs->c_str());
      throw;
    }
  } catch (...) {
    engine::discard(mp3);
    engine::discard(subs);
    throw;
  }
  std::cout << spoken.note << '\n';
  return 0;
}

// The service's list when the source allows it and the service answers;
// the built-in one when the source is offline or automatic and unreachable.
std::string voice_list() {
  const engine::EngineSettings settings = engine::load_settings();
  if (settings.voice_source == engine::VoiceSource::offline) return std::string(engine::catalogue_json());
  try {
    return engine::online_voice_list(settings);
  } catch (const engine::ServiceError& e) {
    if (settings.voice_source == engine::VoiceSource::automatic && e.unreachable)
      return std::string(engine::catalogue_json());
    throw;
  }
}

int run(const std::vector<std::string_view>& args) {
  if (args.empty()) throw UsageError(kUsage);
  if (args[0] == "list-voices") {
    if (args.size() > 1) throw UsageError("list-voices takes no options.");
    std::cout << voice_list();
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("Cannot write the voice list.");
    return 0;
  }
  if (args[0] == "synthesize") return run_synthesize({args.begin() + 1, args.end()});
  throw UsageError("Unknown command " + in_quotes(args[0]) + ". " + kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const UsageError& e) {
    std::cerr << one_line(e.what()) << '\n';
    return 2;
  } catch (const std::exception& e) {
    std::cerr << one_line(e.what()) << '\n';
    return 1;
  }
}

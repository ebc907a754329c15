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

#include "one_line.hpp"
#include "online_settings.hpp"
#include "output_files.hpp"
#include "prosody.hpp"
#include "source_marker.hpp"
#include "voice_backend.hpp"
#include "words.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: tts_engine synthesize --voice=NAME (--text=TEXT | --text-file=FILE) --out=FILE "
    "--rate=+0% --pitch=+0Hz --volume=+0% [--subs=FILE] [--loudness=FILE] | tts_engine list-voices";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using engine::in_quotes;
using engine::one_line;

struct SynthesizeArgs {
  std::string voice, text, out, rate, pitch, volume;
  std::optional<std::string> subs;
  // Where the loudness record of an offline voice's audio goes.
  std::optional<std::string> loudness;
};

SynthesizeArgs parse_synthesize(const std::vector<std::string_view>& args) {
  static const std::vector<std::string> kRequired = {"--voice=", "--text=",  "--out=",
                                                     "--rate=",  "--pitch=", "--volume="};
  std::map<std::string, std::string> values;
  for (auto arg : args) {
    const auto eq = arg.find('=');
    std::string key(arg.substr(0, eq == std::string_view::npos ? arg.size() : eq + 1));
    // A text too long for one argument comes as a file; it stands in for --text=.
    const bool from_file = key == "--text-file=";
    if (from_file) key = "--text=";
    const bool known = key == "--subs=" || key == "--loudness=" || std::find(kRequired.begin(), kRequired.end(), key) != kRequired.end();
    if (!known) throw UsageError("Unknown option " + in_quotes(arg) + ". " + kUsage);
    if (values.count(key)) throw UsageError("Option " + key + " is given more than once.");
    values[key] = from_file ? engine::read_text_file(std::string(arg.substr(eq + 1)))
                            : std::string(arg.substr(eq + 1));
  }
  for (const auto& key : kRequired)
    if (!values.count(key)) throw UsageError("Missing option " + key + ". " + kUsage);

  SynthesizeArgs a{values["--voice="], values["--text="], values["--out="],
                   values["--rate="],  values["--pitch="], values["--volume="], std::nullopt, std::nullopt};
  if (values.count("--subs=")) a.subs = values["--subs="];
  if (values.count("--loudness=")) a.loudness = values["--loudness="];
  if (a.out.empty()) throw UsageError("Option --out= needs a file path.");
  if (a.subs && a.subs->empty()) throw UsageError("Option --subs= needs a file path.");
  if (a.subs && std::filesystem::path(*a.subs).lexically_normal() ==
                    std::filesystem::path(a.out).lexically_normal())
    throw UsageError("Options --out= and --subs= name the same file.");
  if (a.loudness) {
    if (a.loudness->empty()) throw UsageError("Option --loudness= needs a file path.");
    const auto record = std::filesystem::path(*a.loudness).lexically_normal();
    if (record == std::filesystem::path(a.out).lexically_normal() ||
        (a.subs && record == std::filesystem::path(*a.subs).lexically_normal()))
      throw UsageError("Option --loudness= names the same file as --out= or --subs=.");
  }
  return a;
}

const char* source_label(engine::VoiceSource s) {
  return s == engine::VoiceSource::online ? "online" : "offline";
}

// The record only saves the core from decoding the chunk: failing to write
// it leaves the chunk good without it.
void write_loudness_record(const std::string& path, const std::string& json) {
  engine::PendingFile record;
  try {
    record = engine::open_pending(path);
    if (std::fwrite(json.data(), 1, json.size(), record.file) != json.size())
      throw std::runtime_error("Cannot write " + path + ".");
    engine::commit(record);
  } catch (const std::exception&) {
    engine::discard(record);
  }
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
  if (source == engine::VoiceSource::online) {
    engine::check_request_settings(settings);
    engine::parse_endpoint(settings.endpoint);
  }

  engine::install_cleanup_on_signals();
  engine::PendingFile mp3, subs;
  engine::Spoken spoken;
  try {
    // A record from an earlier run goes before anything is spoken, and the
    // new one arrives only after its MP3: whenever the engine is stopped, a
    // record never stands beside audio it was not measured on, nor alone.
    if (a.loudness) std::remove(a.loudness->c_str());
    mp3 = engine::open_pending(a.out);
    if (a.subs) subs = engine::open_pending(*a.subs);
    const engine::SpeechRequest request{a.voice, a.rate, a.pitch, a.volume, text, a.loudness.has_value()};
    const engine::VoiceSource used = engine::with_backend(
        source, settings, [&](engine::VoiceBackend& backend) { spoken = backend.synthesize(request, mp3.file); });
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
    if (a.loudness && !spoken.loudness_record.empty()) write_loudness_record(*a.loudness, spoken.loudness_record);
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
  std::string list;
  engine::with_backend(settings.voice_source, settings,
                       [&](engine::VoiceBackend& backend) { list = backend.voice_list(); });
  return list;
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

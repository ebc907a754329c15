#pragma once
// Subtitles from engine word timings; the pieces are exposed for tests and
// benchmarks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace narrafon {

// One entry of an engine word-timing file; times in milliseconds from the
// start of that chunk's audio.
struct Word {
  double offset = 0;
  double duration = 0;
  std::string text;
};

// One subtitle cue on the voice-over's time line.
struct Cue {
  std::string text;
  double start = 0;
  double end = 0;
};

// Parses a word-timing file's text. Anything not of the expected shape
// (root array of objects with numeric offset/duration and string text)
// yields no words at all: a bad file only costs that chunk its subtitles.
std::vector<Word> parse_word_timings(std::string_view text);

// Playing time of an MP3 in milliseconds, from its Layer III frame headers.
// An ID3v2 tag in front is skipped by its size; other bytes between frames
// (junk) are stepped over one at a time.
double mp3_duration_ms(std::string_view bytes);

// Groups one chunk's words (already shifted onto the voice-over time line)
// into cues appended to `cues`. A cue never outlives its chunk.
void group_cues(const std::vector<Word>& words, std::vector<Cue>& cues);

// "HH:MM:SS<sep>mmm", negative times as zero, halves rounded away from zero.
std::string format_cue_time(double ms, char separator);

// The whole SRT or WebVTT file text.
std::string render_cues(const std::vector<Cue>& cues, bool webvtt);

// Writes the subtitles of a job's chunks (timing files and chunk MP3s in
// order) to `output_path` as SRT, or WebVTT when `format` is "vtt" in any
// case. Fails with CommandError and the command's texts; returns the path.
std::string write_subtitles(const std::vector<std::string>& sub_paths,
                            const std::vector<std::string>& chunk_paths,
                            std::string_view format, const std::string& output_path);

}  // namespace narrafon

// export_subtitles: engine word timings -> one SRT or WebVTT file.
#include "commands/subtitles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "commands/commands.hpp"
#include "commands/file_bytes.hpp"
#include "commands/trim.hpp"
#include "platform/paths.hpp"

namespace narrafon {
namespace {

constexpr std::size_t kMaxCueWords = 14;
constexpr double kMaxGapMs = 700;
constexpr std::size_t kMaxCueChars = 84;

// Unicode scalar values in valid UTF-8: every byte that is not a
// continuation byte starts one.
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool ends_sentence(std::string_view s) {
  return !s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?');
}

// A file's bytes, in storage reused from chunk to chunk and never
// zero-filled, so a voice-over of many chunks costs one allocation.
struct FileBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
  void reserve(std::size_t n) {
    if (n <= capacity) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(n);
    if (size) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = n;
  }
};

// Word-timing files beyond this size count as unreadable: an engine writes
// a few hundred bytes per sentence.
constexpr std::size_t kMaxTimingFile = 64u << 20;

// Reads a whole regular file of at most `limit` bytes; false when it cannot
// be opened or read, is something else (a device would never end, a FIFO
// never start) or is larger.
bool read_whole_file(const std::string& path, FileBuffer& into,
                     std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  into.size = 0;
  if (has_nul(path)) return false;
  std::string why;
  int fd = open_regular_file(path, why);
  if (fd < 0) return false;
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    expected = static_cast<std::size_t>(st.st_size);
  if (expected > limit) {
    ::close(fd);
    return false;
  }
  // One byte beyond the expected size, so the end shows in the same read.
  into.reserve(std::max<std::size_t>(expected + 1, 64 * 1024));
  bool ok = true;
  for (;;) {
    if (into.size == into.capacity) into.reserve(into.capacity * 2);
    ssize_t n = ::read(fd, into.data.get() + into.size, into.capacity - into.size);
    if (n > 0) {
      into.size += static_cast<std::size_t>(n);
      if (into.size > limit) {  // grew while we read
        ok = false;
        break;
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) into.size = 0;
  return ok;
}

// Layer III tables by header index.
constexpr int kBitrateV1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitrateV2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kSampleRate[4][4] = {
    {11025, 12000, 8000, 0},   // version bits 00: MPEG-2.5
    {0, 0, 0, 0},              // 01: reserved
    {22050, 24000, 16000, 0},  // 10: MPEG-2
    {44100, 48000, 32000, 0},  // 11: MPEG-1
};

struct FrameHeader {
  std::size_t length = 0;  // bytes, 0 when the bytes are no header
  double duration_ms = 0;
};

FrameHeader read_header(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return {};
  int version = (h[1] >> 3) & 3;
  int layer = (h[1] >> 1) & 3;
  if (version == 1 || layer != 1) return {};
  bool mpeg1 = version == 3;
  int kbps = (mpeg1 ? kBitrateV1 : kBitrateV2)[h[2] >> 4];
  int rate = kSampleRate[version][(h[2] >> 2) & 3];
  if (kbps == 0 || rate == 0) return {};
  std::size_t length =
      static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbps * 1000 / rate) +
      ((h[2] >> 1) & 1);
  if (length == 0) return {};
  double samples = mpeg1 ? 1152.0 : 576.0;
  return {length, samples / rate * 1000.0};
}

void close_cue(Cue& open, bool& is_open, std::vector<Cue>& cues) {
  if (!is_open) return;
  cues.push_back(std::move(open));
  open = Cue{};
  is_open = false;
}

}  // namespace

namespace {

// Builds the words straight from the parser's events, without a document
// tree in between; any event that does not fit the expected shape stops
// the parse, and the file then yields no words.
class WordReader final : public json::json_sax_t {
 public:
  explicit WordReader(std::vector<Word>& words) : words_(words) {}

  bool null() override { return other_value(); }
  bool boolean(bool) override { return other_value(); }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool binary(binary_t&) override { return false; }

  bool string(string_t& v) override {
    if (depth_ != kMember) return depth_ > kMember;
    if (field_ == Field::kText) {
      word_.text = std::move(v);
      seen_ |= kHasText;
      return true;
    }
    return field_ == Field::kOther;
  }

  bool start_object(std::size_t) override {
    if (depth_ == kRoot) return false;
    if (depth_ == kElement) {
      word_ = Word{};
      seen_ = 0;
    } else if (!other_value()) {
      return false;
    }
    ++depth_;
    return true;
  }

  bool end_object() override {
    if (--depth_ != kElement) return true;
    if (seen_ != (kHasOffset | kHasDuration | kHasText)) return false;
    words_.push_back(std::move(word_));
    return true;
  }

  bool start_array(std::size_t n) override {
    if (depth_ == kRoot) {
      words_.reserve(std::min<std::size_t>(n, 1 << 16));
    } else if (!other_value()) {
      return false;
    }
    ++depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    return true;
  }

  bool key(string_t& k) override {
    if (depth_ == kMember)
      field_ = k == "offset"     ? Field::kOffset
               : k == "duration" ? Field::kDuration
               : k == "text"     ? Field::kText
                                 : Field::kOther;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Depths: outside everything, inside the root array, inside one element.
  static constexpr int kRoot = 0, kElement = 1, kMember = 2;
  static constexpr unsigned kHasOffset = 1, kHasDuration = 2, kHasText = 4;
  enum class Field { kOffset, kDuration, kText, kOther };

  // A value that is not the expected number or string: fine only for an
  // unknown member or anywhere inside one.
  bool other_value() const {
    if (depth_ > kMember) return true;
    return depth_ == kMember && field_ == Field::kOther;
  }

  bool number(double v) {
    if (depth_ != kMember) return depth_ > kMember;
    // Out-of-range numbers arrive as infinities: not a usable time.
    if (field_ == Field::kOffset || field_ == Field::kDuration) {
      if (!std::isfinite(v)) return false;
      (field_ == Field::kOffset ? word_.offset : word_.duration) = v;
      seen_ |= field_ == Field::kOffset ? kHasOffset : kHasDuration;
      return true;
    }
    return field_ == Field::kOther;
  }

  std::vector<Word>& words_;
  int depth_ = kRoot;
  Field field_ = Field::kOther;
  unsigned seen_ = 0;
  Word word_;
};

}  // namespace

std::vector<Word> parse_word_timings(std::string_view text) {
  std::vector<Word> words;
  WordReader reader(words);
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return {};
  return words;
}

double mp3_duration_ms(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  double total = 0;
  std::size_t p = 0;
  while (p + 4 <= size) {
    // Only a 0xFF byte can start a header; memchr skips the rest quickly.
    const void* hit = std::memchr(data + p, 0xFF, size - p - 3);
    if (!hit) break;
    std::size_t q = static_cast<const unsigned char*>(hit) - data;
    FrameHeader frame = read_header(data + q);
    if (frame.length == 0) {
      p = q + 1;
      continue;
    }
    total += frame.duration_ms;
    p = q + frame.length;
  }
  return total;
}

void group_cues(const std::vector<Word>& words, std::vector<Cue>& cues) {
  Cue open;
  bool is_open = false;
  std::size_t count = 0;
  std::size_t chars = 0;
  for (const auto& word : words) {
    std::string_view text = trim_white_space(word.text);
    if (text.empty()) continue;
    std::size_t word_chars = scalar_count(text);
    bool joins = is_open && count < kMaxCueWords &&
                 !(word.offset - open.end > kMaxGapMs) &&
                 chars + 1 + word_chars <= kMaxCueChars;
    if (joins) {
      open.text += ' ';
      open.text += text;
      ++count;
      chars += 1 + word_chars;
    } else {
      close_cue(open, is_open, cues);
      open.text = std::string(text);
      open.start = word.offset;
      is_open = true;
      count = 1;
      chars = word_chars;
    }
    open.end = word.offset + word.duration;
    if (ends_sentence(text)) close_cue(open, is_open, cues);
  }
  close_cue(open, is_open, cues);
}

std::string format_cue_time(double ms, char separator) {
  double rounded = std::round(std::max(ms, 0.0));  // halves away from zero
  std::uint64_t total =
      rounded >= 18446744073709551615.0
          ? std::numeric_limits<std::uint64_t>::max()
          : static_cast<std::uint64_t>(rounded);
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu%c%03llu",
                static_cast<unsigned long long>(total / 3600000),
                static_cast<unsigned long long>(total / 60000 % 60),
                static_cast<unsigned long long>(total / 1000 % 60), separator,
                static_cast<unsigned long long>(total % 1000));
  return text;
}

std::string render_cues(const std::vector<Cue>& cues, bool webvtt) {
  const char separator = webvtt ? '.' : ',';
  std::string out;
  out.reserve(cues.size() * 64 + 8);
  if (webvtt) out += "WEBVTT\n\n";
  std::size_t number = 0;
  for (const auto& cue : cues) {
    if (!webvtt) {
      out += std::to_string(++number);
      out += '\n';
    }
    out += format_cue_time(cue.start, separator);
    out += " --> ";
    out += format_cue_time(std::max(cue.end, cue.start + 1), separator);
    out += '\n';
    out += trim_white_space(cue.text);
    out += "\n\n";
  }
  return out;
}

json export_subtitles(App&, const json& args) {
  const char* cmd = "export_subtitles";
  auto sub_paths = arg_strings(args, cmd, "subPaths");
  auto chunk_paths = arg_strings(args, cmd, "chunkPaths");
  auto format = arg_string(args, cmd, "format");
  auto output_path = arg_string(args, cmd, "outputPath");

  if (sub_paths.empty())
    throw CommandError("No timing data is available for subtitles.");
  auto fail = [](int err) {
    return CommandError("failed to write subtitles: " +
                        os_error(std::error_code(err, std::system_category())));
  };
  if (has_nul(output_path)) throw fail(EINVAL);
  // Writing would destroy an input before (or while) it is read.
  for (const auto* inputs : {&sub_paths, &chunk_paths})
    for (const auto& input : *inputs)
      if (!has_nul(input) && names_same_file(input, output_path))
        throw CommandError("The subtitle file cannot be one of the audio chunks or timing files.");

  std::vector<Cue> cues;
  FileBuffer buffer;
  double running_offset = 0;
  for (std::size_t i = 0; i < sub_paths.size(); ++i) {
    std::vector<Word> words;
    if (read_whole_file(sub_paths[i], buffer, kMaxTimingFile))
      words = parse_word_timings(buffer.view());
    for (auto& w : words) w.offset += running_offset;
    group_cues(words, cues);
    if (i < chunk_paths.size()) {
      // An unreadable chunk measures 0 ms; its partial bytes are not used.
      if (read_whole_file(chunk_paths[i], buffer))
        running_offset += mp3_duration_ms(buffer.view());
    }
  }
  if (cues.empty()) throw CommandError("No subtitle text could be generated.");

  const bool webvtt =
      format.size() == 3 && (format[0] | 0x20) == 'v' &&
      (format[1] | 0x20) == 't' && (format[2] | 0x20) == 't';
  std::string text = render_cues(cues, webvtt);

  std::filesystem::path out(output_path);
  std::error_code ignored;
  if (out.has_parent_path())
    std::filesystem::create_directories(out.parent_path(), ignored);

  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      throw fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw fail(errno);
  return output_path;
}

}  // namespace narrafon

// Engine word timings -> one SRT or WebVTT file: frame walking for chunk
// lengths, cue grouping and rendering.
#include "media/subtitles.hpp"
#include "base/app.hpp"
#include "base/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "base/file_bytes.hpp"
#include "base/trim.hpp"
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
// never start) or is larger. `opened` tells whether `st` holds the status
// of the file as opened, whatever came of reading it.
bool read_whole_file(const std::string& path, FileBuffer& into, std::size_t limit,
                     struct stat& st, bool& opened) {
  into.size = 0;
  opened = false;
  if (has_nul(path)) return false;
  std::string why;
  int fd = open_regular_file(path, why, &st, /*keep_nonblocking=*/true);
  if (fd < 0) return false;
  opened = true;
  std::size_t expected = 0;
  if (st.st_size > 0)
    expected = static_cast<std::size_t>(st.st_size);
  if (expected > limit) {
    ::close(fd);
    return false;
  }
  // One byte beyond the expected size, so the end shows in the same read:
  // a read that stops short exactly there needs no second read to confirm
  // it (a voice-over reads thousands of files; each call counts).
  into.reserve(std::max<std::size_t>(expected + 1, 64 * 1024));
  bool ok = true;
  for (;;) {
    if (into.size == into.capacity) into.reserve(into.capacity * 2);
    std::size_t asked = into.capacity - into.size;
    ssize_t n = ::read(fd, into.data.get() + into.size, asked);
    if (n > 0) {
      into.size += static_cast<std::size_t>(n);
      if (into.size > limit) {  // grew while we read
        ok = false;
        break;
      }
      if (expected > 0 && into.size == expected && static_cast<std::size_t>(n) < asked) break;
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

// The open cue's text is built in storage kept from cue to cue; each cue
// keeps a copy of just its size.
void close_cue(Cue& open, bool& is_open, std::vector<Cue>& cues) {
  if (!is_open) return;
  cues.push_back(open);
  open.text.clear();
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

namespace {

// The engine's own form of a word-timing file, read directly: a long
// voice-over has thousands of them, and the general parser's per-byte
// work cost more than reading the files. Anything beyond that form (a
// byte-order mark, \u escapes, nested values, long integers, any error)
// answers false and the general parser decides, so both always agree.
class QuickWordReader {
 public:
  explicit QuickWordReader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool read(std::vector<Word>& words) {
    space();
    if (!take('[')) return false;
    space();
    if (!take(']')) {
      for (;;) {
        Word word;
        if (!object(word)) return false;
        words.push_back(std::move(word));
        space();
        if (take(']')) break;
        if (!take(',')) return false;
        space();
      }
    }
    space();
    return p_ == end_;
  }

 private:
  const unsigned char* p_;
  const unsigned char* end_;

  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool take(unsigned char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // A member name without escapes, viewed in place; others are spelled out
  // into `spelled`.
  bool key(std::string_view& name, std::string& spelled) {
    if (p_ == end_ || *p_ != '"') return false;
    const unsigned char* q = p_ + 1;
    while (q < end_ && *q != '"' && *q != '\\' && *q >= 0x20 && *q < 0x80) ++q;
    if (q < end_ && *q == '"') {
      name = {reinterpret_cast<const char*>(p_ + 1), static_cast<std::size_t>(q - p_ - 1)};
      p_ = q + 1;
      return true;
    }
    if (!string(spelled)) return false;
    name = spelled;
    return true;
  }

  bool object(Word& word) {
    if (!take('{')) return false;
    unsigned seen = 0;
    std::string spelled;
    for (;;) {
      space();
      std::string_view key;
      if (!this->key(key, spelled)) return false;
      space();
      if (!take(':')) return false;
      space();
      if (key == "offset" || key == "duration") {
        double v;
        if (!number(v)) return false;
        (key == "offset" ? word.offset : word.duration) = v;
        seen |= key == "offset" ? 1u : 2u;
      } else if (key == "text") {
        if (!string(word.text)) return false;
        seen |= 4u;
      } else if (!other_value()) {
        return false;
      }
      space();
      if (take('}')) return seen == 7u;
      if (!take(',')) return false;
    }
  }

  // Strings, numbers and literals only; an object or array inside a word
  // goes to the general parser.
  bool other_value() {
    if (p_ == end_) return false;
    std::string ignored;
    double v;
    switch (*p_) {
      case '"': return string(ignored);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number(v);
    }
  }

  bool digits() {
    const unsigned char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // A JSON number, valued as the general parser values it: integers exactly
  // as 64-bit integers converted, others correctly rounded, finite only.
  bool number(double& v) {
    const unsigned char* start = p_;
    bool negative = take('-');
    const unsigned char* int_start = p_;
    if (!digits()) return false;
    if (*int_start == '0' && p_ - int_start > 1) return false;
    bool integer = true;
    if (take('.')) {
      integer = false;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    if (integer) {
      if (p_ - int_start > 18) return false;  // may not fit: the parser knows
      std::uint64_t n = 0;
      for (const unsigned char* d = int_start; d < p_; ++d) n = n * 10 + (*d - '0');
      v = negative ? static_cast<double>(-static_cast<std::int64_t>(n)) : static_cast<double>(n);
      return true;
    }
    if (short_fraction(start, negative, v)) return true;
    auto [end, ec] = std::from_chars(reinterpret_cast<const char*>(start),
                                     reinterpret_cast<const char*>(p_), v);
    return ec == std::errc() && end == reinterpret_cast<const char*>(p_) && std::isfinite(v);
  }

  // "123.25" with at most 15 digits: both the digits as a whole number and
  // the power of ten are exact doubles, so one division rounds correctly,
  // as the parser's own reading does.
  bool short_fraction(const unsigned char* start, bool negative, double& v) const {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t n = 0;
    int digits = 0, after_point = 0;
    bool point = false;
    for (const unsigned char* d = start + negative; d < p_; ++d) {
      if (*d == '.') {
        point = true;
        continue;
      }
      if (*d < '0' || *d > '9') return false;  // an exponent
      n = n * 10 + (*d - '0');
      after_point += point;
      if (++digits > 15) return false;
    }
    v = static_cast<double>(n) / kPowers[after_point];
    if (negative) v = -v;
    return true;
  }

  std::size_t utf8_sequence(const unsigned char* q) const { return narrafon::utf8_sequence(q, end_); }

  bool string(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    const unsigned char* run = p_;
    for (;;) {
      if (p_ == end_) return false;
      unsigned char b = *p_;
      if (b == '"' || b == '\\') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        if (b == '"') return true;
        if (p_ == end_) return false;
        switch (*p_++) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          default: return false;  // \u and anything unknown
        }
        run = p_;
      } else if (b < 0x20) {
        return false;
      } else if (b < 0x80) {
        ++p_;
      } else {
        std::size_t n = utf8_sequence(p_);
        if (n == 0) return false;
        p_ += n;
      }
    }
  }
};

}  // namespace

std::vector<Word> parse_word_timings(std::string_view text) {
  std::vector<Word> words;
  // The shortest entry has 35 bytes, so this is room enough for any file.
  words.reserve(std::min<std::size_t>(text.size() / 35 + 1, 1 << 16));
  if (QuickWordReader(text).read(words)) return words;
  words.clear();
  WordReader reader(words);
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return {};
  return words;
}

double mp3_duration_ms(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  double total = 0;
  std::size_t p = 0;
  // A tag in front is passed over whole: a cover picture inside it may hold
  // bytes that read as frame headers.
  if (size >= 10 && bytes.substr(0, 3) == "ID3" && ((data[6] | data[7] | data[8] | data[9]) & 0x80) == 0) {
    const std::size_t tag = (std::size_t{data[6]} << 21) | (std::size_t{data[7]} << 14) |
                            (std::size_t{data[8]} << 7) | data[9];
    p = std::min(size, 10 + tag + ((data[5] & 0x10) ? 10 : 0));
  }
  // Frames of one file nearly always share their header, so its length and
  // playing time are worked out once; the second and third bytes decide them.
  unsigned last_key = 0;
  FrameHeader last;
  while (p + 4 <= size) {
    std::size_t q = p;
    if (data[q] != 0xFF) {
      // Only a 0xFF byte can start a header; memchr skips the rest quickly.
      const void* hit = std::memchr(data + p, 0xFF, size - p - 3);
      if (!hit) break;
      q = static_cast<const unsigned char*>(hit) - data;
    }
    unsigned key = 0x10000u | (unsigned{data[q + 1]} << 8) | data[q + 2];
    if (key != last_key) {
      last = read_header(data + q);
      last_key = key;
    }
    const FrameHeader& frame = last;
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
      open.text.assign(text);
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

namespace {

void append_cue_time(std::string& out, double ms, char separator) {
  double rounded = std::round(std::max(ms, 0.0));  // halves away from zero
  std::uint64_t total =
      rounded >= 18446744073709551615.0
          ? std::numeric_limits<std::uint64_t>::max()
          : static_cast<std::uint64_t>(rounded);
  // Written backwards from the milliseconds; the hours take what they need.
  char text[40];
  char* end = text + sizeof text;
  char* p = end;
  auto digits = [&p](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i, v /= 10) *--p = static_cast<char>('0' + v % 10);
  };
  digits(total % 1000, 3);
  *--p = separator;
  digits(total / 1000 % 60, 2);
  *--p = ':';
  digits(total / 60000 % 60, 2);
  *--p = ':';
  std::uint64_t hours = total / 3600000;
  digits(hours % 100, 2);
  for (hours /= 100; hours > 0; hours /= 10) *--p = static_cast<char>('0' + hours % 10);
  out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace

std::string format_cue_time(double ms, char separator) {
  std::string out;
  append_cue_time(out, ms, separator);
  return out;
}

std::string render_cues(const std::vector<Cue>& cues, bool webvtt) {
  const char separator = webvtt ? '.' : ',';
  std::string out;
  // Room for every cue at once: growing a long text copies it over again.
  std::size_t room = 8;
  for (const auto& cue : cues) room += cue.text.size() + 64;
  out.reserve(room);
  if (webvtt) out += "WEBVTT\n\n";
  std::size_t number = 0;
  for (const auto& cue : cues) {
    if (!webvtt) {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, ++number).ptr);
      out += '\n';
    }
    append_cue_time(out, cue.start, separator);
    out += " --> ";
    append_cue_time(out, std::max(cue.end, cue.start + 1), separator);
    out += '\n';
    out += trim_white_space(cue.text);
    out += "\n\n";
  }
  return out;
}

std::string write_subtitles(const std::vector<std::string>& sub_paths,
                            const std::vector<std::string>& chunk_paths,
                            std::string_view format, const std::string& output_path) {
  if (sub_paths.empty())
    throw CommandError("No timing data is available for subtitles.");
  auto fail = [](int err) {
    return CommandError("failed to write subtitles: " +
                        os_error(std::error_code(err, std::system_category())));
  };
  if (has_nul(output_path)) throw fail(EINVAL);
  // Writing would destroy an input. Nothing is written before every input
  // has been read, so each is checked as it is opened, from the status the
  // open gave anyway.
  const OutputPath output(output_path);
  FileBuffer buffer;
  auto read_input = [&](const std::string& path, std::size_t limit) {
    struct stat st {};
    bool opened = false;
    bool ok = read_whole_file(path, buffer, limit, st, opened);
    if (!has_nul(path) && (opened ? output.named_by(path, &st) : output.named_by(path)))
      throw CommandError("The subtitle file cannot be one of the audio chunks or timing files.");
    return ok;
  };

  std::vector<Cue> cues;
  double running_offset = 0;
  for (std::size_t i = 0; i < sub_paths.size(); ++i) {
    std::vector<Word> words;
    if (read_input(sub_paths[i], kMaxTimingFile)) words = parse_word_timings(buffer.view());
    for (auto& w : words) w.offset += running_offset;
    group_cues(words, cues);
    if (i < chunk_paths.size()) {
      // An unreadable chunk measures 0 ms; its partial bytes are not used.
      if (read_input(chunk_paths[i], std::numeric_limits<std::size_t>::max()))
        running_offset += mp3_duration_ms(buffer.view());
    }
  }
  // Chunks beyond the last timing file are not read, only checked.
  for (std::size_t i = sub_paths.size(); i < chunk_paths.size(); ++i)
    if (!has_nul(chunk_paths[i]) && output.named_by(chunk_paths[i]))
      throw CommandError("The subtitle file cannot be one of the audio chunks or timing files.");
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

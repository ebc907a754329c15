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

#include "commands/commands.hpp"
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

// Reads a whole file into `into` (reused between chunks to avoid
// reallocating); false when it cannot be opened or read.
bool read_whole_file(const std::filesystem::path& path, std::string& into) {
  into.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    into.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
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

std::vector<Word> parse_word_timings(std::string_view text) {
  json root = json::parse(text.begin(), text.end(), nullptr,
                          /*allow_exceptions=*/false);
  if (!root.is_array()) return {};
  std::vector<Word> words;
  words.reserve(root.size());
  for (const auto& item : root) {
    if (!item.is_object()) return {};
    auto offset = item.find("offset");
    auto duration = item.find("duration");
    auto word = item.find("text");
    if (offset == item.end() || duration == item.end() || word == item.end())
      return {};
    if (!offset->is_number() || !duration->is_number() || !word->is_string())
      return {};
    Word w{offset->get<double>(), duration->get<double>(),
           word->get<std::string>()};
    // Out-of-range numbers would otherwise arrive as infinities.
    if (!std::isfinite(w.offset) || !std::isfinite(w.duration)) return {};
    words.push_back(std::move(w));
  }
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

  std::vector<Cue> cues;
  std::string buffer;
  double running_offset = 0;
  for (std::size_t i = 0; i < sub_paths.size(); ++i) {
    std::vector<Word> words;
    if (read_whole_file(sub_paths[i], buffer)) words = parse_word_timings(buffer);
    for (auto& w : words) w.offset += running_offset;
    group_cues(words, cues);
    if (i < chunk_paths.size()) {
      // An unreadable chunk measures 0 ms; its partial bytes are not used.
      if (read_whole_file(chunk_paths[i], buffer))
        running_offset += mp3_duration_ms(buffer);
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

  auto fail = [](int err) {
    return CommandError("failed to write subtitles: " +
                        os_error(std::error_code(err, std::system_category())));
  };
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

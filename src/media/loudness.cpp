#include "media/loudness.hpp"

#include "media/loudness_record.hpp"

#include <ebur128.h>
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace narrafon {
namespace {

constexpr double kNoLoudness = -std::numeric_limits<double>::infinity();

// ---- Layer III frames ------------------------------------------------------

struct Frame {
  std::size_t length = 0;       // whole frame in bytes
  bool mpeg1 = false;           // MPEG-1 (two granules); else MPEG-2/2.5 (one)
  bool mono = false;
  bool crc = false;             // 16-bit CRC after the header
  std::size_t side_offset = 0;  // where the side information starts
  std::size_t side_size = 0;
};

// Kilobits per second by bitrate index; 0 is free format, which has no
// length in its header and is left alone.
constexpr int kBitrateMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitrateMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kRateMpeg1[3] = {44100, 48000, 32000};

// A Layer III frame header at `p`, with `avail` bytes from there on.
std::optional<Frame> read_frame(const unsigned char* p, std::size_t avail) {
  if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layer = (p[1] >> 1) & 3;    // 1: Layer III
  const int bitrate_index = p[2] >> 4;
  const int rate_index = (p[2] >> 2) & 3;
  if (version == 1 || layer != 1 || rate_index == 3) return std::nullopt;
  if (bitrate_index == 0 || bitrate_index == 15) return std::nullopt;

  Frame f;
  f.mpeg1 = version == 3;
  f.mono = (p[3] >> 6) == 3;
  f.crc = (p[1] & 1) == 0;
  const int shift = version == 3 ? 0 : version == 2 ? 1 : 2;
  const long rate = kRateMpeg1[rate_index] >> shift;
  const long kbps = f.mpeg1 ? kBitrateMpeg1[bitrate_index] : kBitrateMpeg2[bitrate_index];
  const long padding = (p[2] >> 1) & 1;
  f.length = static_cast<std::size_t>((f.mpeg1 ? 144000 : 72000) * kbps / rate + padding);
  f.side_offset = f.crc ? 6 : 4;
  f.side_size = f.mpeg1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
  if (f.length < f.side_offset + f.side_size) return std::nullopt;
  return f;
}

// Bit positions of the global_gain fields from the start of the side
// information. MPEG-1: main_data_begin (9), private bits (5 mono, 3 stereo),
// scfsi (4 per channel), then per granule and channel 59 bits. MPEG-2/2.5:
// main_data_begin (8), private bits (1 mono, 2 stereo), then per channel 63
// bits. global_gain follows part2_3_length (12) and big_values (9) in each.
int gain_bit_positions(const Frame& f, int out[4]) {
  const int channels = f.mono ? 1 : 2;
  if (f.mpeg1) {
    const int start = 9 + (f.mono ? 5 : 3) + 4 * channels;
    int n = 0;
    for (int gr = 0; gr < 2; ++gr)
      for (int ch = 0; ch < channels; ++ch) out[n++] = start + (gr * channels + ch) * 59 + 21;
    return n;
  }
  const int start = 8 + (f.mono ? 1 : 2);
  for (int ch = 0; ch < channels; ++ch) out[ch] = start + ch * 63 + 21;
  return channels;
}

int read_byte_at_bit(const unsigned char* p, int bit) {
  const unsigned word = (unsigned(p[bit / 8]) << 8) | p[bit / 8 + 1];
  return static_cast<int>((word >> (8 - bit % 8)) & 0xFF);
}

void write_byte_at_bit(unsigned char* p, int bit, int value) {
  const int shift = 8 - bit % 8;
  unsigned word = (unsigned(p[bit / 8]) << 8) | p[bit / 8 + 1];
  word = (word & ~(0xFFu << shift)) | (unsigned(value) << shift);
  p[bit / 8] = static_cast<unsigned char>(word >> 8);
  p[bit / 8 + 1] = static_cast<unsigned char>(word & 0xFF);
}

// The frame CRC: CRC-16 (polynomial 0x8005, start 0xFFFF) over the last two
// header bytes and, for Layer III, the whole side information.
std::uint16_t frame_crc(const unsigned char* frame, const Frame& f) {
  std::uint16_t crc = 0xFFFF;
  auto feed = [&crc](unsigned char byte) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = (byte >> bit) & 1;
      const bool top = crc & 0x8000;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top != in) crc ^= 0x8005;
    }
  };
  feed(frame[2]);
  feed(frame[3]);
  for (std::size_t i = 0; i < f.side_size; ++i) feed(frame[f.side_offset + i]);
  return crc;
}

// The first frame of many encoders holds a Xing, Info or VBRI tag instead of
// audio; its side information is not the tag's, and it is left alone.
bool is_tag_frame(const unsigned char* frame, const Frame& f) {
  const unsigned char* after = frame + f.side_offset + f.side_size;
  const std::size_t room = f.length - f.side_offset - f.side_size;
  if (room >= 4 && (std::memcmp(after, "Xing", 4) == 0 || std::memcmp(after, "Info", 4) == 0))
    return true;
  return f.length >= 40 && std::memcmp(frame + 36, "VBRI", 4) == 0;
}

// Length of an ID3v2 tag at `p` (header, body, footer), or 0.
std::size_t id3v2_length(const unsigned char* p, std::size_t avail) {
  if (avail < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF) return 0;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  const std::size_t body = (std::size_t(p[6]) << 21) | (std::size_t(p[7]) << 14) |
                           (std::size_t(p[8]) << 7) | p[9];
  const std::size_t total = 10 + body + ((p[5] & 0x10) ? 10 : 0);
  return total <= avail ? total : 0;
}

// Calls `visit(frame_start, Frame)` for every Layer III audio frame. Tags
// are stepped over whole. After anything that is not a frame, a header
// only counts when the next frame (or the end, or a trailing tag) follows
// it, so stray 0xFF bytes in junk are not taken for audio.
template <typename Visit>
void for_each_frame(unsigned char* data, std::size_t size, Visit visit) {
  std::size_t pos = 0;
  bool in_step = false;
  while (pos + 4 <= size) {
    if (std::size_t tag = id3v2_length(data + pos, size - pos)) {
      pos += tag;
      in_step = false;
      continue;
    }
    const auto f = read_frame(data + pos, size - pos);
    if (f && pos + f->length <= size) {
      const std::size_t next = pos + f->length;
      const bool confirmed =
          in_step || next == size || read_frame(data + next, size - next) ||
          (size - next >= 3 && (std::memcmp(data + next, "TAG", 3) == 0 ||
                                std::memcmp(data + next, "ID3", 3) == 0));
      if (confirmed) {
        if (!is_tag_frame(data + pos, *f)) visit(data + pos, *f);
        pos = next;
        in_step = true;
        continue;
      }
    }
    ++pos;
    in_step = false;
  }
}

// ---- Decoding and metering -------------------------------------------------

struct StateFree {
  void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using State = std::unique_ptr<ebur128_state, StateFree>;

struct HandleFree {
  void operator()(mpg123_handle* mh) const { mpg123_delete(mh); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleFree>;

// True peak: the signal between samples, by 4x oversampling. Phase 0 is the
// sample itself; phases 1..3 are read through a Hann-windowed sinc cut at
// the original Nyquist frequency, 12 input samples each, normalised to unit
// gain at DC. libebur128 can do this too, but on a voice-over it costs four
// times the decoding, so it is done here where blocks can be skipped.
constexpr int kTpTaps = 12;
constexpr int kTpBefore = 5;  // taps before the sample the phases follow
constexpr int kTpAfter = kTpTaps - kTpBefore - 1;

struct Interpolator {
  float h[3][kTpTaps];
  // The largest factor by which any interpolated value can exceed the
  // largest sample under the filter: a block whose sample peak times this
  // stays below the peak already found cannot raise it, and is skipped.
  float bound = 1;
};

const Interpolator& interpolator() {
  static const Interpolator it = [] {
    constexpr double pi = 3.14159265358979323846;
    Interpolator out;
    for (int p = 1; p <= 3; ++p) {
      double sum = 0, abs_sum = 0;
      double h[kTpTaps];
      for (int k = 0; k < kTpTaps; ++k) {
        const double t = (k - kTpBefore) - p / 4.0;  // tap's distance from the point
        const double sinc = std::sin(pi * t) / (pi * t);
        const double window = 0.5 * (1 + std::cos(pi * t / (kTpTaps / 2.0 + 0.5)));
        h[k] = sinc * window;
        sum += h[k];
      }
      for (int k = 0; k < kTpTaps; ++k) {
        out.h[p - 1][k] = static_cast<float>(h[k] / sum);
        abs_sum += std::fabs(h[k] / sum);
      }
      out.bound = std::max(out.bound, static_cast<float>(abs_sum) * 1.001f);
    }
    return out;
  }();
  return it;
}

// One channel's running true peak. `carry` holds the samples whose
// interpolated neighbours still wait for later samples.
struct PeakTracker {
  std::vector<float> carry;
  std::vector<float> work, out;
  float peak = 0;

  void add(const float* samples, std::size_t count, std::size_t stride) {
    if (carry.empty()) carry.assign(kTpBefore + 1, 0.0f);  // silence before the start
    // Most blocks of a voice-over cannot raise the peak found so far: their
    // sample peak decides that before anything is copied.
    float sample_peak = 0;
    for (float v : carry) sample_peak = std::max(sample_peak, std::fabs(v));
    for (std::size_t i = 0; i < count; ++i) sample_peak = std::max(sample_peak, std::fabs(samples[i * stride]));
    if (carry.size() + count >= kTpTaps && sample_peak * interpolator().bound <= std::max(peak, sample_peak)) {
      peak = std::max(peak, sample_peak);
      // Keep only the tail that later points still need.
      const std::size_t keep = kTpTaps - 1;
      if (count >= keep) {
        carry.resize(keep);
        for (std::size_t i = 0; i < keep; ++i) carry[i] = samples[(count - keep + i) * stride];
      } else {
        carry.erase(carry.begin(), carry.end() - static_cast<std::ptrdiff_t>(keep - count));
        for (std::size_t i = 0; i < count; ++i) carry.push_back(samples[i * stride]);
      }
      return;
    }
    work = carry;
    work.resize(carry.size() + count);
    float* to = work.data() + carry.size();
    for (std::size_t i = 0; i < count; ++i) to[i] = samples[i * stride];
    scan();
  }
  void finish() {
    if (carry.empty()) return;
    work = carry;
    work.insert(work.end(), kTpAfter, 0.0f);  // and silence after the end
    scan();
    carry.clear();
  }
  // Interpolates every point whose taps all lie in `work`, then keeps the
  // tail that later points still need.
  void scan() {
    const std::size_t n = work.size();
    if (n < kTpTaps) {
      carry = work;
      return;
    }
    const std::size_t points = n - kTpTaps + 1;  // point j follows work[j + kTpBefore]
    float sample_peak = 0;
    for (float v : work) sample_peak = std::max(sample_peak, std::fabs(v));
    peak = std::max(peak, sample_peak);
    const Interpolator& it = interpolator();
    if (sample_peak * it.bound > peak) {
      out.resize(points);
      for (int p = 0; p < 3; ++p) {
        std::fill(out.begin(), out.end(), 0.0f);
        for (int k = 0; k < kTpTaps; ++k) {
          const float c = it.h[p][k];
          const float* x = work.data() + k;
          for (std::size_t j = 0; j < points; ++j) out[j] += c * x[j];
        }
        for (float v : out) peak = std::max(peak, std::fabs(v));
      }
    }
    carry.assign(work.end() - (kTpTaps - 1), work.end());
  }
};

// The meter of one programme. A new meter state starts whenever the decoded
// format changes; integrated loudness is taken over all states together.
struct Meter {
  std::vector<State> states;
  std::vector<std::pair<long, int>> formats;  // rate, channels per state
  std::vector<PeakTracker> peaks;             // one per channel, all states
  double samples_seconds = 0;
  std::string error;
};

bool start_state(Meter& meter, long rate, int channels) {
  if (!meter.formats.empty() && meter.formats.back() == std::make_pair(rate, channels)) return true;
  ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                   EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
  if (!st) {
    meter.error = "could not start the loudness meter";
    return false;
  }
  meter.states.emplace_back(st);
  meter.formats.emplace_back(rate, channels);
  for (PeakTracker& t : meter.peaks) t.finish();  // the old format's end
  meter.peaks.resize(meter.peaks.size() + static_cast<std::size_t>(channels));
  return true;
}

// Decodes `mp3` to 32-bit float frames: `on_format` is told each new rate
// and channel count (and may refuse it with a reason), `on_audio` receives
// the interleaved frames in order. Returns why decoding stopped short, or "".
std::string decode_float_frames(std::string_view mp3,
                                const std::function<std::string(long rate, int channels)>& on_format,
                                const std::function<void(const float* samples, std::size_t frames)>& on_audio) {
  static const int init = mpg123_init();  // a no-op on current libmpg123
  (void)init;
  int err = MPG123_OK;
  Handle mh(mpg123_new(nullptr, &err));
  if (!mh) return std::string("could not start the MP3 decoder: ") + mpg123_plain_strerror(err);
  mpg123_param(mh.get(), MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
  if (mpg123_open_feed(mh.get()) != MPG123_OK ||
      mpg123_feed(mh.get(), reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size()) != MPG123_OK)
    return std::string("could not decode MP3: ") + mpg123_strerror(mh.get());
  int channels = 0;
  for (;;) {
    off_t frame_number = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int ret = mpg123_decode_frame(mh.get(), &frame_number, &audio, &bytes);
    if (ret == MPG123_NEW_FORMAT) {
      long rate = 0;
      int encoding = 0;
      mpg123_getformat(mh.get(), &rate, &channels, &encoding);
      if (encoding != MPG123_ENC_FLOAT_32 || channels < 1) return "could not decode MP3: unexpected sample format";
      if (std::string why = on_format(rate, channels); !why.empty()) return why;
      continue;
    }
    if (ret == MPG123_NEED_MORE || ret == MPG123_DONE) break;
    if (ret != MPG123_OK) return std::string("could not decode MP3: ") + mpg123_strerror(mh.get());
    if (bytes == 0 || channels == 0) continue;
    on_audio(reinterpret_cast<const float*>(audio), bytes / (sizeof(float) * static_cast<std::size_t>(channels)));
  }
  return "";
}

// Decodes `mp3` into the meter, continuing its current state.
bool meter_mp3(Meter& meter, std::string_view mp3) {
  long rate = 0;
  int channels = 0;
  meter.error = decode_float_frames(
      mp3,
      [&](long new_rate, int new_channels) {
        rate = new_rate;
        channels = new_channels;
        return start_state(meter, rate, channels) ? std::string() : meter.error;
      },
      [&](const float* samples, std::size_t frames) {
        ebur128_add_frames_float(meter.states.back().get(), samples, frames);
        for (int ch = 0; ch < channels; ++ch)
          meter.peaks[meter.peaks.size() - static_cast<std::size_t>(channels - ch)].add(
              samples + ch, frames, static_cast<std::size_t>(channels));
        meter.samples_seconds += static_cast<double>(frames) / static_cast<double>(rate);
      });
  return meter.error.empty();
}

Loudness meter_result(std::vector<Meter*> meters) {
  Loudness out;
  std::vector<ebur128_state*> all;
  float peak = 0;
  for (Meter* m : meters) {
    out.seconds += m->samples_seconds;
    for (const State& st : m->states) all.push_back(st.get());
    for (PeakTracker& t : m->peaks) {
      t.finish();
      peak = std::max(peak, t.peak);
    }
  }
  out.true_peak = peak > 0 ? 20 * std::log10(static_cast<double>(peak)) : kNoLoudness;
  double integrated = kNoLoudness;
  if (!all.empty() && ebur128_loudness_global_multiple(all.data(), all.size(), &integrated) != EBUR128_SUCCESS)
    integrated = kNoLoudness;
  // The meter answers -HUGE_VAL below its gates; one spelling of "none".
  out.integrated = std::isfinite(integrated) ? integrated : kNoLoudness;
  return out;
}

// ---- Sub-blocks --------------------------------------------------------------

// Fills sub-blocks from decoded audio: the samples go to the meter 100 ms
// at a time, and after each the meter's energy over exactly those 100 ms
// is taken.
struct SubBlockMeter {
  State state;
  long rate = 0;
  int channels = 0;
  std::size_t length = 0;  // frames per sub-block
  std::size_t filled = 0;
  std::vector<PeakTracker> peaks;
  std::vector<float> zeros;

  bool start(long new_rate, int new_channels, SubBlocks& out, std::string& error) {
    if (state) close(out);
    state.reset(ebur128_init(static_cast<unsigned>(new_channels), static_cast<unsigned long>(new_rate),
                             EBUR128_MODE_M));
    if (!state) {
      error = "could not start the loudness meter";
      return false;
    }
    rate = new_rate;
    channels = new_channels;
    length = static_cast<std::size_t>(std::lround(static_cast<double>(rate) / 10));
    filled = 0;
    for (PeakTracker& t : peaks) {
      t.finish();
      out.peak = std::max(out.peak, static_cast<double>(t.peak));
    }
    peaks.assign(static_cast<std::size_t>(channels), PeakTracker{});
    return true;
  }

  void take(SubBlocks& out) {
    double loudness = kNoLoudness;
    ebur128_loudness_window(state.get(), 100, &loudness);
    // The meter speaks LUFS, -0.691 + 10 log10(energy); back to energy.
    out.mean_squares.push_back(std::isfinite(loudness) ? std::pow(10.0, (loudness + 0.691) / 10) : 0.0);
    filled = 0;
  }

  void add(const float* samples, std::size_t frames, SubBlocks& out) {
    for (int ch = 0; ch < channels; ++ch)
      peaks[static_cast<std::size_t>(ch)].add(samples + ch, frames, static_cast<std::size_t>(channels));
    out.seconds += static_cast<double>(frames) / static_cast<double>(rate);
    while (frames > 0) {
      const std::size_t n = std::min(frames, length - filled);
      ebur128_add_frames_float(state.get(), samples, n);
      samples += n * static_cast<std::size_t>(channels);
      frames -= n;
      if ((filled += n) == length) take(out);
    }
  }

  // The last part of a sub-block counts with silence after it.
  void close(SubBlocks& out) {
    if (filled > 0) {
      zeros.assign((length - filled) * static_cast<std::size_t>(channels), 0.0f);
      ebur128_add_frames_float(state.get(), zeros.data(), length - filled);
      take(out);
    }
    for (PeakTracker& t : peaks) {
      t.finish();
      out.peak = std::max(out.peak, static_cast<double>(t.peak));
    }
    peaks.clear();
    state.reset();
  }
};

double block_lufs(double energy) { return energy > 0 ? -0.691 + 10 * std::log10(energy) : kNoLoudness; }

// ---- Files -----------------------------------------------------------------

bool read_whole(const std::filesystem::path& path, std::string& out, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "failed to read " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  out.clear();
  char buf[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool failed = std::ferror(f);
  const int saved = errno;
  std::fclose(f);
  if (failed) {
    error = "failed to read " + path.string() + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

// Replaces `path` with `bytes` through a temporary file beside it, so a
// reader or a crash never sees half a file.
bool replace_whole(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
  const std::filesystem::path temp = path.string() + ".loudness-tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  int saved = errno;
  if (f && std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    std::remove(temp.c_str());
    error = "failed to write " + path.string() + ": " + std::strerror(saved);
  }
  return ok;
}

}  // namespace

// ---- Public ------------------------------------------------------------------

std::optional<LoudnessTarget> parse_loudness_target(std::string_view text) {
  for (LoudnessTarget t : {LoudnessTarget::Off, LoudnessTarget::Podcast, LoudnessTarget::Audiobook,
                           LoudnessTarget::Broadcast})
    if (text == loudness_target_name(t)) return t;
  return std::nullopt;
}

std::string_view loudness_target_name(LoudnessTarget target) {
  switch (target) {
    case LoudnessTarget::Off: return "off";
    case LoudnessTarget::Podcast: return "podcast";
    case LoudnessTarget::Audiobook: return "audiobook";
    case LoudnessTarget::Broadcast: return "broadcast";
  }
  return "off";
}

std::optional<double> target_lufs(LoudnessTarget target) {
  switch (target) {
    case LoudnessTarget::Off: return std::nullopt;
    case LoudnessTarget::Podcast: return -16.0;
    case LoudnessTarget::Audiobook: return -19.0;
    case LoudnessTarget::Broadcast: return -23.0;
  }
  return std::nullopt;
}

Loudness measure_mp3(std::string_view mp3) {
  Meter meter;
  if (!meter_mp3(meter, mp3)) return Loudness{kNoLoudness, kNoLoudness, 0, meter.error};
  return meter_result({&meter});
}

Loudness measure_mp3_files(const std::vector<std::filesystem::path>& files) {
  Meter meter;
  std::string bytes, error;
  for (const auto& file : files) {
    if (!read_whole(file, bytes, error)) return Loudness{kNoLoudness, kNoLoudness, 0, error};
    if (!meter_mp3(meter, bytes)) return Loudness{kNoLoudness, kNoLoudness, 0, meter.error};
  }
  return meter_result({&meter});
}

std::string decode_sub_blocks(std::string_view mp3, SubBlocks& out) {
  SubBlockMeter meter;
  const std::string why = decode_float_frames(
      mp3,
      [&](long rate, int channels) {
        std::string error;
        return meter.start(rate, channels, out, error) ? std::string() : error;
      },
      [&](const float* samples, std::size_t frames) { meter.add(samples, frames, out); });
  if (!why.empty()) return why;
  if (meter.state) meter.close(out);
  return "";
}

Loudness gated_loudness(const std::vector<const SubBlocks*>& programmes) {
  Loudness out;
  std::vector<double> blocks;
  double peak = 0;
  for (const SubBlocks* p : programmes) {
    out.seconds += p->seconds;
    peak = std::max(peak, p->peak);
    const std::vector<double>& z = p->mean_squares;
    for (std::size_t i = 3; i < z.size(); ++i) {
      const double energy = (z[i - 3] + z[i - 2] + z[i - 1] + z[i]) / 4;
      if (block_lufs(energy) > -70) blocks.push_back(energy);
    }
  }
  out.true_peak = peak > 0 ? 20 * std::log10(peak) : kNoLoudness;
  out.integrated = kNoLoudness;
  if (blocks.empty()) return out;
  double sum = 0;
  for (double e : blocks) sum += e;
  const double relative = block_lufs(sum / static_cast<double>(blocks.size())) - 10;
  double kept = 0;
  std::size_t count = 0;
  for (double e : blocks)
    if (block_lufs(e) > relative) {
      kept += e;
      ++count;
    }
  if (count > 0) out.integrated = block_lufs(kept / static_cast<double>(count));
  return out;
}

GainReport apply_gain_steps(std::string& mp3, int steps) {
  GainReport report;
  if (steps == 0) return report;
  auto* data = reinterpret_cast<unsigned char*>(mp3.data());
  for_each_frame(data, mp3.size(), [&](unsigned char* frame, const Frame& f) {
    // A CRC that was wrong before stays as it was: recomputing it would
    // hide the damage, and +n then -n would no longer give the input back.
    const bool crc_valid =
        f.crc && frame_crc(frame, f) == ((std::uint16_t(frame[4]) << 8) | frame[5]);
    unsigned char* side = frame + f.side_offset;
    int bits[4];
    const int n = gain_bit_positions(f, bits);
    for (int i = 0; i < n; ++i) {
      const int wanted = read_byte_at_bit(side, bits[i]) + steps;
      const int value = std::clamp(wanted, 0, 255);
      if (value != wanted) ++report.clamped;
      write_byte_at_bit(side, bits[i], value);
    }
    report.granules += static_cast<std::size_t>(n);
    ++report.frames;
    if (crc_valid) {
      const std::uint16_t crc = frame_crc(frame, f);
      frame[4] = static_cast<unsigned char>(crc >> 8);
      frame[5] = static_cast<unsigned char>(crc & 0xFF);
    }
  });
  return report;
}

int choose_gain_steps(double integrated, double true_peak, double target) {
  if (!std::isfinite(integrated) || !std::isfinite(target)) return 0;
  const long wanted = std::lround((target - integrated) / kGainStepDb);
  if (wanted <= 0 || !std::isfinite(true_peak)) return static_cast<int>(wanted);
  // The change of the peak is exact, so compare with a hair of slack for
  // floating-point noise only.
  const long room = static_cast<long>(std::floor((kTruePeakCeilingDb - true_peak) / kGainStepDb + 1e-9));
  return static_cast<int>(std::min(wanted, std::max(room, 0L)));
}

Levelling plan_levelling(const Loudness& before, double target) {
  Levelling out;
  out.before = before;
  out.steps = choose_gain_steps(before.integrated, before.true_peak, target);
  if (std::isfinite(before.integrated) && std::isfinite(target))
    out.peak_limited = out.steps != std::lround((target - before.integrated) / kGainStepDb);
  out.integrated_after = before.integrated + out.steps * kGainStepDb;
  out.true_peak_after = before.true_peak + out.steps * kGainStepDb;
  return out;
}

std::string replace_file_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::string error;
  replace_whole(path, bytes, error);
  return error;
}

Levelling level_mp3(std::string& mp3, LoudnessTarget target) {
  const auto lufs = target_lufs(target);
  if (!lufs) {
    Levelling out;
    out.before.integrated = out.integrated_after = kNoLoudness;
    out.before.true_peak = out.true_peak_after = kNoLoudness;
    return out;
  }
  const Loudness before = measure_mp3(mp3);
  if (!before.error.empty()) {
    Levelling out;
    out.before = before;
    out.error = before.error;
    return out;
  }
  Levelling out = plan_levelling(before, *lufs);
  out.gain = apply_gain_steps(mp3, out.steps);
  return out;
}

Levelling level_mp3_file(const std::filesystem::path& file, LoudnessTarget target) {
  std::string bytes, error;
  if (!target_lufs(target)) return level_mp3(bytes, target);
  if (!read_whole(file, bytes, error)) {
    Levelling out;
    out.error = error;
    return out;
  }
  Levelling out = level_mp3(bytes, target);
  if (out.error.empty() && out.steps != 0 && !replace_whole(file, bytes, error)) out.error = error;
  return out;
}

SpeakerLevelling plan_speakers(const std::vector<std::vector<std::filesystem::path>>& speakers,
                               LoudnessTarget target) {
  SpeakerLevelling out;
  // Each speaker's lines are one programme, measured from their records
  // where the engine left them, decoded where not.
  std::vector<SubBlocks> blocks(speakers.size());
  std::vector<Loudness> measured;
  std::vector<const SubBlocks*> everyone;
  for (std::size_t s = 0; s < speakers.size(); ++s) {
    if (auto why = files_sub_blocks(speakers[s], blocks[s]); !why.empty()) {
      out.error = why;
      return out;
    }
    measured.push_back(gated_loudness({&blocks[s]}));
    everyone.push_back(&blocks[s]);
  }
  // The level to meet: the target, or the programme's own loudness.
  double common = target_lufs(target).value_or(gated_loudness(everyone).integrated);
  // No speaker may need more lift than its peaks allow (and one whose peaks
  // are already past the ceiling gets none), or it would fall behind.
  for (const Loudness& l : measured) {
    if (!std::isfinite(l.integrated)) continue;
    int room = 0;
    if (std::isfinite(l.true_peak))
      room = std::max(0, static_cast<int>(std::floor((kTruePeakCeilingDb - l.true_peak) / kGainStepDb + 1e-9)));
    common = std::min(common, l.integrated + room * kGainStepDb);
  }
  out.common_lufs = common;

  for (std::size_t s = 0; s < speakers.size(); ++s) {
    Levelling lv = plan_levelling(measured[s], common);
    // Held back by its own peaks or another speaker's, measured from the target.
    const auto lufs = target_lufs(target);
    lv.peak_limited = lufs && std::isfinite(measured[s].integrated) &&
                      lv.steps != std::lround((*lufs - measured[s].integrated) / kGainStepDb);
    out.speakers.push_back(std::move(lv));
  }
  return out;
}

SpeakerLevelling level_speakers(const std::vector<std::vector<std::filesystem::path>>& speakers,
                                LoudnessTarget target) {
  SpeakerLevelling out = plan_speakers(speakers, target);
  if (!out.error.empty()) return out;
  std::string bytes;
  for (std::size_t s = 0; s < speakers.size(); ++s) {
    Levelling& lv = out.speakers[s];
    if (lv.steps != 0) {
      for (const auto& file : speakers[s]) {
        std::string error;
        if (!read_whole(file, bytes, error)) {
          lv.error = error;
          break;
        }
        const GainReport g = apply_gain_steps(bytes, lv.steps);
        lv.gain.frames += g.frames;
        lv.gain.granules += g.granules;
        lv.gain.clamped += g.clamped;
        if (!replace_whole(file, bytes, error)) {
          lv.error = error;
          break;
        }
      }
    }
    if (!lv.error.empty() && out.error.empty()) out.error = lv.error;
  }
  return out;
}

std::string apply_gain_steps_file(const std::filesystem::path& path, int steps) {
  if (steps == 0) return "";
  std::string bytes, error;
  if (!read_whole(path, bytes, error)) return error;
  apply_gain_steps(bytes, steps);
  replace_whole(path, bytes, error);
  return error;
}

}  // namespace narrafon

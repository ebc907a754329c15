#include "pcm_loudness.hpp"

#include "base/mp3_identity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The BS.1770 K-weighting for any sample rate: its two stages as analogue
// prototypes (centre frequency, gain, Q), brought to the rate with the
// bilinear transform.
struct Biquad {
  double b[3], a[3];
};

Biquad shelf(double rate) {
  const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
  const double k = std::tan(kPi * f0 / rate);
  const double vh = std::pow(10.0, gain_db / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  return {{(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0},
          {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0}};
}

Biquad high_pass(double rate) {
  const double f0 = 38.13547087602444, q = 0.5003270373238773;
  const double k = std::tan(kPi * f0 / rate);
  const double a0 = 1.0 + k / q + k * k;
  return {{1.0, -2.0, 1.0}, {1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0}};
}

// True peak by 4x oversampling: the points a quarter, a half and three
// quarters between two samples, read through a Hann-windowed sinc cut at
// the original Nyquist frequency, 12 samples each, normalised to unit gain
// at DC.
constexpr int kTaps = 12;
constexpr int kBefore = 5;  // taps before the sample a point follows

struct Interpolator {
  double h[3][kTaps];
  // No point can exceed the largest sample under its taps by more than
  // this factor (the largest sum of |h| over the phases).
  double bound = 1;
};

const Interpolator& interpolator() {
  static const Interpolator it = [] {
    Interpolator out;
    for (int p = 1; p <= 3; ++p) {
      double h[kTaps], sum = 0, abs_sum = 0;
      for (int k = 0; k < kTaps; ++k) {
        const double d = (k - kBefore) - p / 4.0;
        h[k] = std::sin(kPi * d) / (kPi * d) * 0.5 * (1 + std::cos(kPi * d / (kTaps / 2.0 + 0.5)));
        sum += h[k];
      }
      for (int k = 0; k < kTaps; ++k) {
        out.h[p - 1][k] = h[k] / sum;
        abs_sum += std::fabs(h[k] / sum);
      }
      out.bound = std::max(out.bound, abs_sum * 1.001);
    }
    return out;
  }();
  return it;
}

}  // namespace

namespace {

// Four stretches of audio filtered side by side, one in each element.
constexpr int kLanes = 4;
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));

// The K-weighting forgets fast: its slowest poles (the high-pass near
// 38 Hz, a double pole) fade to below 1e-15 of a sample's weight within
// 200 ms. Filtering a stretch from 200 ms before it, starting from rest,
// gives what filtering from the very start gives. So the audio is measured
// in stretches of this many sub-blocks, four at once: the filter is a chain
// of dependent steps, slow one sample at a time, and four independent
// chains fill the processor's vector unit instead.
constexpr std::size_t kWarmBlocks = 2;
constexpr std::size_t kLaneBlocks = 40;

}  // namespace

PcmLoudness::PcmLoudness(int sample_rate, double gain)
    : rate_(sample_rate),
      scale_(static_cast<float>(gain / 32768.0)),
      length_(static_cast<std::size_t>(std::max(1L, std::lround(sample_rate / 10.0)))),
      capacity_((kWarmBlocks + kLanes * kLaneBlocks) * length_) {
  const Biquad stages[2] = {shelf(sample_rate), high_pass(sample_rate)};
  for (int s = 0; s < 2; ++s) {
    std::memcpy(b_[s], stages[s].b, sizeof b_[s]);
    std::memcpy(a_[s], stages[s].a, sizeof a_[s]);
  }
  held_.reserve(capacity_ + kTaps);
  held_.assign(kWarmBlocks * length_, 0);
  peak_from_ = held_.size();
  next_point_ = static_cast<long long>(held_.size()) - kTaps;
}

void PcmLoudness::add(const short* pcm, int count) {
  samples_ += static_cast<std::size_t>(count);
  while (count > 0) {
    const std::size_t n = std::min(static_cast<std::size_t>(count), capacity_ - held_.size());
    held_.insert(held_.end(), pcm, pcm + n);
    pcm += n;
    count -= static_cast<int>(n);
    if (held_.size() < capacity_) break;
    filter_lanes(kLaneBlocks);
    // Points near the end wait for the samples after them.
    scan_peaks(held_.size() - kTaps);
    // The last 200 ms stay to warm the next stretches up.
    const std::size_t keep = kWarmBlocks * length_;
    const std::size_t dropped = held_.size() - keep;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(dropped));
    peak_from_ -= dropped;
    next_point_ -= static_cast<long long>(dropped);
  }
}

void PcmLoudness::finish() {
  if (finished_) return;
  finished_ = true;
  const std::size_t audio = held_.size() - kWarmBlocks * length_;
  const std::size_t blocks = (audio + length_ - 1) / length_;
  // The last sub-block counts as if silence filled it, as it is heard; and
  // silence follows the end for the points between the last samples.
  held_.resize(kWarmBlocks * length_ + blocks * length_ + kTaps, 0);
  const std::size_t per_lane = blocks / kLanes;
  if (per_lane > 0) filter_lanes(per_lane);
  filter_rest(kLanes * per_lane, blocks);
  scan_peaks(held_.size() - kTaps);
  if (samples_ == 0) blocks_.clear();
}

// Lane k measures sub-blocks [k * per_lane, (k + 1) * per_lane) of what is
// held, after warming up on the 200 ms before them.
void PcmLoudness::filter_lanes(std::size_t per_lane) {
  const float b0 = static_cast<float>(b_[0][0]), b1 = static_cast<float>(b_[0][1]),
              b2 = static_cast<float>(b_[0][2]), a1 = static_cast<float>(a_[0][1]),
              a2 = static_cast<float>(a_[0][2]);
  const float c0 = static_cast<float>(b_[1][0]), c1 = static_cast<float>(b_[1][1]),
              c2 = static_cast<float>(b_[1][2]), d1 = static_cast<float>(a_[1][1]),
              d2 = static_cast<float>(a_[1][2]);
  const std::size_t first = blocks_.size();
  blocks_.resize(first + kLanes * per_lane);
  // The filter is linear: it runs on the samples as they are, and the gain
  // is applied to the energies.
  const float energy_scale = scale_ * scale_ / static_cast<float>(length_);
  Lanes s0 = {}, s1 = {}, t0 = {}, t1 = {};
  // One sub-block of each lane at a time, side by side, so each step reads
  // one vector.
  float side[kLanes * 4410];
  const std::size_t step = std::min<std::size_t>(length_, 4410);
  for (std::size_t block = 0; block < kWarmBlocks + per_lane; ++block) {
    Lanes sum = {};
    for (std::size_t done = 0; done < length_; done += step) {
      const std::size_t n = std::min(step, length_ - done);
      for (int k = 0; k < kLanes; ++k) {
        const short* from = held_.data() + (static_cast<std::size_t>(k) * per_lane + block) * length_ + done;
        for (std::size_t i = 0; i < n; ++i) side[i * kLanes + static_cast<std::size_t>(k)] = from[i];
      }
      for (std::size_t i = 0; i < n; ++i) {
        Lanes x;
        std::memcpy(&x, side + i * kLanes, sizeof x);
        const Lanes y = b0 * x + s0;
        s0 = b1 * x - a1 * y + s1;
        s1 = b2 * x - a2 * y;
        const Lanes w = c0 * y + t0;
        t0 = c1 * y - d1 * w + t1;
        t1 = c2 * y - d2 * w;
        sum += w * w;
      }
    }
    if (block < kWarmBlocks) continue;
    for (int k = 0; k < kLanes; ++k)
      blocks_[first + static_cast<std::size_t>(k) * per_lane + block - kWarmBlocks] =
          sum[k] * energy_scale;
  }
}

// Sub-blocks [from_block, blocks) of what is held, one sample at a time,
// from 200 ms before them.
void PcmLoudness::filter_rest(std::size_t from_block, std::size_t blocks) {
  double z[2][2] = {};
  for (std::size_t block = from_block; block < kWarmBlocks + blocks; ++block) {
    double sum = 0;
    const short* from = held_.data() + block * length_;
    for (std::size_t i = 0; i < length_; ++i) {
      const double x = from[i] * static_cast<double>(scale_);
      const double y = b_[0][0] * x + z[0][0];
      z[0][0] = b_[0][1] * x - a_[0][1] * y + z[0][1];
      z[0][1] = b_[0][2] * x - a_[0][2] * y;
      const double w = b_[1][0] * y + z[1][0];
      z[1][0] = b_[1][1] * y - a_[1][1] * w + z[1][1];
      z[1][1] = b_[1][2] * y - a_[1][2] * w;
      sum += w * w;
    }
    if (block >= from_block + kWarmBlocks) blocks_.push_back(static_cast<float>(sum / static_cast<double>(length_)));
  }
}

// The true peak of the samples held from peak_from_ up to `end`.
//
// A point between samples is a weighted sum of the 12 samples around it, so
// it can exceed the largest of them by `bound` at most. A point whose
// samples all stay at or below (peak so far) / bound therefore cannot raise
// the peak, and only the points near a sample above that are worked out. In
// speech those are a few hundred samples of a chunk's hundreds of
// thousands. The peak so far only grows, so a point passed over early would
// have been passed over at the end too.
void PcmLoudness::scan_peaks(std::size_t end) {
  const Interpolator& it = interpolator();
  const short* x = held_.data();
  // Samples at or below this cannot matter (in sample units).
  auto threshold = [&] { return static_cast<int>(std::min(32768.0, std::floor(peak_ * 32768.0 / it.bound))); };
  int below = threshold();
  constexpr std::size_t kSpan = 64;  // a span's largest sample is found first
  for (std::size_t start = peak_from_; start < end; start += kSpan) {
    const std::size_t stop = std::min(end, start + kSpan);
    short high = 0, low = 0;
    for (std::size_t i = start; i < stop; ++i) {
      high = std::max(high, x[i]);
      low = std::min(low, x[i]);
    }
    if (std::max(static_cast<int>(high), -static_cast<int>(low)) <= below) continue;
    for (std::size_t i = start; i < stop; ++i) {
      const int magnitude = std::abs(static_cast<int>(x[i]));
      if (magnitude <= below) continue;
      peak_ = std::max(peak_, magnitude / 32768.0);
      // Every point whose taps reach sample i: point - kBefore <= i <=
      // point - kBefore + kTaps - 1. Their taps lie within what is held:
      // 200 ms before peak_from_, and kTaps after `end`.
      const long long last = static_cast<long long>(i) + kBefore;
      for (long long point = std::max(next_point_, static_cast<long long>(i) - (kTaps - 1 - kBefore));
           point <= last; ++point)
        for (int p = 0; p < 3; ++p) {
          double y = 0;
          for (int k = 0; k < kTaps; ++k) y += it.h[p][k] * x[point - kBefore + k];
          peak_ = std::max(peak_, std::fabs(y) / 32768.0);
        }
      next_point_ = std::max(next_point_, last + 1);
      below = threshold();
    }
  }
  peak_from_ = std::max(peak_from_, end);
}

std::string PcmLoudness::record(std::string_view mp3) const {
  char identity[17];
  std::snprintf(identity, sizeof identity, "%016llx", static_cast<unsigned long long>(narrafon::mp3_identity(mp3)));
  nlohmann::json out = nlohmann::json::object();
  out["version"] = kLoudnessRecordVersion;
  out["sampleRate"] = rate_;
  out["samples"] = samples_;
  out["subBlockSamples"] = length_;
  out["truePeak"] = true_peak();
  out["mp3Bytes"] = mp3.size();
  out["mp3Identity"] = identity;
  out["meanSquares"] = blocks_;
  return out.dump();
}

}  // namespace engine

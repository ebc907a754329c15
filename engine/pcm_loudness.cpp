#include "pcm_loudness.hpp"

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

PcmLoudness::PcmLoudness(int sample_rate, double gain)
    : rate_(sample_rate), gain_(gain), sub_block_(std::max(1, static_cast<int>(std::lround(sample_rate / 10.0)))) {
  const Biquad stages[2] = {shelf(sample_rate), high_pass(sample_rate)};
  for (int s = 0; s < 2; ++s) {
    std::memcpy(b_[s], stages[s].b, sizeof b_[s]);
    std::memcpy(a_[s], stages[s].a, sizeof a_[s]);
  }
}

void PcmLoudness::add(const short* pcm, int count) {
  samples_.insert(samples_.end(), pcm, pcm + count);
  for (int i = 0; i < count; ++i) {
    const int magnitude = pcm[i] == -32768 ? 32768 : std::abs(static_cast<int>(pcm[i]));
    sample_peak_ = std::max(sample_peak_, magnitude);
    double x = pcm[i] * (gain_ / 32768.0);
    for (int s = 0; s < 2; ++s) {
      const double y = b_[s][0] * x + z_[s][0];
      z_[s][0] = b_[s][1] * x - a_[s][1] * y + z_[s][1];
      z_[s][1] = b_[s][2] * x - a_[s][2] * y;
      x = y;
    }
    sum_ += x * x;
    if (++filled_ == sub_block_) {
      blocks_.push_back(static_cast<float>(sum_ / sub_block_));
      sum_ = 0;
      filled_ = 0;
    }
  }
}

std::vector<float> PcmLoudness::mean_squares() const {
  std::vector<float> out = blocks_;
  // The last sub-block counts as if silence filled it, as it is heard.
  if (filled_ > 0) out.push_back(static_cast<float>(sum_ / sub_block_));
  return out;
}

double PcmLoudness::true_peak() const {
  if (sample_peak_ == 0) return 0;
  const double sample_peak = sample_peak_ / 32768.0;
  const Interpolator& it = interpolator();
  // A point between samples is a weighted sum of the 12 samples around it,
  // so it can exceed the largest of them by `bound` at most. Points whose
  // samples all stay below sample_peak / bound therefore stay below the
  // sample peak, which the true peak is never under: only the points near
  // a sample above that threshold can raise it. In speech those are a few
  // hundred samples of a chunk's hundreds of thousands.
  const double threshold = sample_peak / it.bound * 32768.0;
  const long long n = static_cast<long long>(samples_.size());
  auto at = [&](long long m) { return m < 0 || m >= n ? 0.0 : samples_[static_cast<std::size_t>(m)] / 32768.0; };
  double peak = sample_peak;
  long long next_point = -kTaps;  // points before this one are done
  for (long long i = 0; i < n; ++i) {
    if (std::abs(static_cast<int>(samples_[static_cast<std::size_t>(i)])) <= threshold) continue;
    // Every point whose taps reach sample i: it follows sample point with
    // point - kBefore <= i <= point - kBefore + kTaps - 1.
    const long long first = std::max(next_point, i - (kTaps - 1 - kBefore));
    const long long last = i + kBefore;
    for (long long point = first; point <= last; ++point)
      for (int p = 0; p < 3; ++p) {
        double y = 0;
        for (int k = 0; k < kTaps; ++k) y += it.h[p][k] * at(point - kBefore + k);
        peak = std::max(peak, std::fabs(y));
      }
    next_point = std::max(next_point, last + 1);
  }
  return peak * gain_;
}

std::string PcmLoudness::record(std::string_view mp3) const {
  char identity[17];
  std::snprintf(identity, sizeof identity, "%016llx", static_cast<unsigned long long>(mp3_identity(mp3)));
  nlohmann::json out = nlohmann::json::object();
  out["version"] = kLoudnessRecordVersion;
  out["sampleRate"] = rate_;
  out["samples"] = samples_.size();
  out["subBlockSamples"] = sub_block_;
  out["truePeak"] = true_peak();
  out["mp3Bytes"] = mp3.size();
  out["mp3Identity"] = identity;
  out["meanSquares"] = mean_squares();
  return out.dump();
}

std::uint64_t mp3_identity(std::string_view bytes) {
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(bytes[i + b]);
    h = (h ^ word) * kPrime;
  }
  for (; i < bytes.size(); ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return h;
}

}  // namespace engine

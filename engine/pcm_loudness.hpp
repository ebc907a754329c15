#pragma once
// Loudness of the PCM an offline voice speaks, measured while it is
// encoded, so the core can level a voice-over without decoding its chunks.
// The record holds the K-weighted mean square of every 100 ms sub-block
// (the unit loudness gating is built from), the true peak, and what
// identifies the MP3 it belongs to.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Bumped whenever the record's meaning changes; the core ignores records of
// another version and decodes instead.
inline constexpr int kLoudnessRecordVersion = 1;

class PcmLoudness {
 public:
  // `gain`: the factor the encoder scales its input by before coding, so
  // the record describes what the MP3 plays.
  PcmLoudness(int sample_rate, double gain);
  // Mono 16-bit samples, in order.
  void add(const short* pcm, int count);
  // Measures what is still held; call once, after the last samples.
  void finish();
  // After finish: the record as JSON text, for the MP3 bytes written.
  std::string record(std::string_view mp3) const;

  // After finish: what the record says.
  const std::vector<float>& mean_squares() const { return blocks_; }
  double true_peak() const { return peak_ * scale_ * 32768.0; }

 private:
  void filter_lanes(std::size_t per_lane);
  void filter_rest(std::size_t from_block, std::size_t blocks);
  void scan_peaks(std::size_t end);

  int rate_;
  float scale_;            // gain over full scale
  std::size_t length_;     // samples per 100 ms sub-block
  std::size_t capacity_;   // samples held before they are measured
  // The two stages of the K-weighting (shelf, then high-pass).
  double b_[2][3]{}, a_[2][3]{};
  // The samples not yet measured, after the 200 ms before them (silence
  // at the start) that the filter warms up on.
  std::vector<short> held_;
  std::size_t peak_from_ = 0;  // in held_: where the peak scan goes on
  long long next_point_ = 0;   // in held_: points before it are interpolated
  std::size_t samples_ = 0;
  std::vector<float> blocks_;
  double peak_ = 0;  // of full scale, before the gain
  bool finished_ = false;
};

}  // namespace engine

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
  // The record as JSON text, for the MP3 bytes that were written.
  std::string record(std::string_view mp3) const;

  // What the record says, for tests and benchmarks.
  std::vector<float> mean_squares() const;
  double true_peak() const;

 private:
  int rate_;
  double gain_;
  int sub_block_;  // samples per 100 ms
  // Two biquads (shelf, then high-pass), transposed direct form II.
  double b_[2][3]{}, a_[2][3]{}, z_[2][2]{};
  double sum_ = 0;  // squares of the current sub-block
  int filled_ = 0;  // samples in the current sub-block
  std::vector<float> blocks_;
  std::vector<short> samples_;  // kept for the true peak
  int sample_peak_ = 0;
};

// 64-bit FNV-1a over the bytes taken as little-endian 64-bit words, the tail
// byte by byte: cheap enough for the core to check every chunk with.
std::uint64_t mp3_identity(std::string_view bytes);

}  // namespace engine

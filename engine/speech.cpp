#include "speech.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "espeak_library.hpp"
#include "pcm_loudness.hpp"
#include <lame/lame.h>

namespace engine {
namespace {

constexpr int kOutRate = 24000;
constexpr int kBitrate = 48;
constexpr int kFrameBytes = 144;  // 72 * 48000 / 24000, never padded
constexpr int kFrameSamples = 576;
// MPEG Layer III decoders output their first sample this many samples late
// (the synthesis filter bank's delay); players do not remove it without a
// LAME tag, which these files must not carry.
constexpr int kDecoderDelay = 529;
// Envelope block for locating where a word's sound ends (~5 ms at 22050 Hz).
constexpr int kBlock = 110;
// Anything quieter than this (of 32767) counts as silence.
constexpr int kSilence = 400;

int g_sample_rate = 22050;

struct Session {
  lame_global_flags* lame = nullptr;
  std::FILE* out = nullptr;
  std::vector<unsigned char> buffer;
  std::vector<WordEvent> events;
  std::vector<uint16_t> envelope;  // peak per block
  PcmLoudness* loudness = nullptr;  // when the core asked for a record
  std::string written;              // the MP3 bytes, which the record names
  long long samples = 0;           // PCM samples from espeak-ng
  long long bytes = 0;             // MP3 bytes written
  std::string error;

  bool write(int n) {
    if (n < 0) {
      error = "The MP3 encoder failed (code " + std::to_string(n) + ").";
      return false;
    }
    if (n > 0 && std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      error = std::string("Cannot write the audio file: ") + std::strerror(errno) + ".";
      return false;
    }
    bytes += n;
    if (loudness) written.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    return true;
  }

  bool encode(const short* pcm, int n) {
    for (int i = 0; i < n; ++i) {
      const long long index = samples + i;
      const size_t block = static_cast<size_t>(index / kBlock);
      if (block >= envelope.size()) envelope.resize(block + 1, 0);
      const int v = pcm[i] == -32768 ? 32767 : std::abs(static_cast<int>(pcm[i]));
      envelope[block] = std::max<uint16_t>(envelope[block], static_cast<uint16_t>(v));
    }
    samples += n;
    if (loudness) loudness->add(pcm, n);
    const size_t need = static_cast<size_t>(n) * 5 / 4 + 7200;
    if (buffer.size() < need) buffer.resize(need);
    return write(lame_encode_buffer(lame, pcm, pcm, n, buffer.data(), static_cast<int>(buffer.size())));
  }

  // End of audible sound within [from_ms, to_ms) of the PCM, in PCM time.
  double speech_end(double from_ms, double to_ms) const {
    const auto block_of = [](double ms) {
      return static_cast<long long>(ms * g_sample_rate / 1000.0) / kBlock;
    };
    const long long first = std::max(0LL, block_of(from_ms));
    long long last = std::min(block_of(to_ms), static_cast<long long>(envelope.size())) - 1;
    for (; last >= first; --last)
      if (envelope[static_cast<size_t>(last)] > kSilence)
        return std::min(to_ms, (last + 1) * kBlock * 1000.0 / g_sample_rate);
    return to_ms;  // no silence found to trim: keep the whole span
  }
};

Session* g_session = nullptr;

int on_synth(short* wav, int count, espeak_EVENT* events) {
  Session& s = *g_session;
  for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e)
    if (e->type == espeakEVENT_WORD) s.events.push_back({e->text_position, double(e->audio_position)});
  if (wav && count > 0 && !s.encode(wav, count)) return 1;  // stop synthesis
  return 0;
}

struct LameDeleter {
  void operator()(lame_global_flags* p) const { lame_close(p); }
};

}  // namespace

void init_espeak() {
  const int rate = espeak().Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) throw std::runtime_error("Cannot load the espeak-ng speech data.");
  g_sample_rate = rate;
  espeak().SetSynthCallback(on_synth);
}

SpeechResult synthesize(const std::u32string& text, const std::string& espeak_name,
                        const Prosody& prosody, std::FILE* mp3, bool measure) {
  if (espeak().SetVoiceByName(espeak_name.c_str()) != EE_OK)
    throw std::runtime_error("Cannot load the espeak-ng voice " + espeak_name + ".");
  espeak().SetParameter(espeakRATE, prosody.rate, 0);
  espeak().SetParameter(espeakPITCH, prosody.pitch, 0);
  espeak().SetParameter(espeakVOLUME, prosody.volume, 0);

  std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
  if (!lame) throw std::runtime_error("Cannot start the MP3 encoder.");
  lame_set_num_channels(lame.get(), 1);
  lame_set_mode(lame.get(), MONO);
  lame_set_in_samplerate(lame.get(), g_sample_rate);
  lame_set_out_samplerate(lame.get(), kOutRate);
  lame_set_VBR(lame.get(), vbr_off);
  lame_set_brate(lame.get(), kBitrate);
  // Speech at 48 kbit/s gains nothing audible from the slower searches.
  lame_set_quality(lame.get(), 7);
  lame_set_original(lame.get(), 0);
  // Plain frames only: no Xing/LAME frame and no ID3 tags, so files join by
  // concatenation and their length is the number of frames.
  lame_set_bWriteVbrTag(lame.get(), 0);
  lame_set_write_id3tag_automatic(lame.get(), 0);
  if (lame_init_params(lame.get()) < 0) throw std::runtime_error("Cannot set up the MP3 encoder.");

  Session session;
  std::optional<PcmLoudness> loudness;
  // LAME scales its input before coding (0.95 for mono by default, about
  // -0.45 dB), so that factor belongs to what the MP3 plays.
  if (measure)
    session.loudness =
        &loudness.emplace(g_sample_rate, double(lame_get_scale(lame.get())) * lame_get_scale_left(lame.get()));
  session.lame = lame.get();
  session.out = mp3;
  g_session = &session;
  const std::string utf8 = to_utf8(text);
  // espeak-ng draws the breath noise of some variants (f2, f3, f5: the
  // stand-in for en-US-AriaNeural among them) from the C library's rand(),
  // whose sequence is state of the whole process. Starting it afresh makes
  // the bytes depend on the request alone, whatever ran before in this
  // process.
  std::srand(1);
  const espeak_ERROR status = espeak().Synth(utf8.c_str(), utf8.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8 | espeakENDPAUSE, nullptr, nullptr);
  g_session = nullptr;
  if (!session.error.empty()) throw std::runtime_error(session.error);
  if (status != EE_OK) throw std::runtime_error("espeak-ng could not speak the text.");

  if (session.samples == 0) {
    // Nothing audible (e.g. only punctuation): still deliver a short, valid file.
    const std::vector<short> silence(static_cast<size_t>(g_sample_rate / 10), 0);
    g_session = &session;
    const bool ok = session.encode(silence.data(), static_cast<int>(silence.size()));
    g_session = nullptr;
    if (!ok) throw std::runtime_error(session.error);
  }
  session.buffer.resize(std::max<size_t>(session.buffer.size(), 7200));
  if (!session.write(lame_encode_flush(lame.get(), session.buffer.data(),
                                       static_cast<int>(session.buffer.size()))))
    throw std::runtime_error(session.error);

  SpeechResult result;
  if (loudness) {
    loudness->finish();
    result.loudness_record = loudness->record(session.written);
  }
  result.audio_ms = double(session.bytes / kFrameBytes) * kFrameSamples * 1000.0 / kOutRate;
  const double pcm_ms = session.samples * 1000.0 / g_sample_rate;
  // Where a PCM instant is heard in the MP3: the encoder's own delay plus
  // the decoder's.
  const double shift_ms = (lame_get_encoder_delay(lame.get()) + kDecoderDelay) * 1000.0 / kOutRate;
  result.words = map_words(text, session.events, pcm_ms, [&](double from, double to) {
    return session.speech_end(from, to);
  });
  for (auto& w : result.words) {
    w.offset = std::min(w.offset + shift_ms, result.audio_ms);
    w.duration = std::max(0.0, std::min(w.duration, result.audio_ms - w.offset));
  }
  return result;
}

}  // namespace engine

// espeak-ng, opened the first time an offline voice speaks.
//
// Linked at build time, the library would be loaded on every start of the
// engine, and with it some forty libraries it needs only for playing sound
// itself (PulseAudio, ALSA, X11, D-Bus, sound-file codecs): about 15-20 ms
// of loading and relocating on each run, which a request to the online
// service then waits for. The engine never plays sound, and an online
// request never needs espeak-ng at all.
#pragma once

#include <espeak-ng/speak_lib.h>

namespace engine {

struct EspeakLibrary {
  decltype(&espeak_Initialize) Initialize;
  decltype(&espeak_SetSynthCallback) SetSynthCallback;
  decltype(&espeak_SetVoiceByName) SetVoiceByName;
  decltype(&espeak_SetParameter) SetParameter;
  decltype(&espeak_Synth) Synth;
  decltype(&espeak_ListVoices) ListVoices;
};

// The library's functions; opens it on first use. Throws std::runtime_error
// naming what is missing when it cannot be opened.
const EspeakLibrary& espeak();

}  // namespace engine

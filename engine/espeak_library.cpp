#include "espeak_library.hpp"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace engine {
namespace {

// The run-time name of the library the engine is built against (the
// package's soname), so a later, incompatible major version is not taken.
constexpr const char* kSoname = "libespeak-ng.so.1";

template <typename F>
void resolve(void* handle, F& slot, const char* name) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) throw std::runtime_error(std::string("The espeak-ng library has no ") + name + ".");
  slot = reinterpret_cast<F>(symbol);
}

EspeakLibrary open_library() {
  void* handle = ::dlopen(kSoname, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("Cannot load the espeak-ng library (") +
                             (why ? why : kSoname) + ").");
  }
  // Kept open for the rest of the run: the engine speaks once and exits.
  EspeakLibrary lib{};
  resolve(handle, lib.Initialize, "espeak_Initialize");
  resolve(handle, lib.SetSynthCallback, "espeak_SetSynthCallback");
  resolve(handle, lib.SetVoiceByName, "espeak_SetVoiceByName");
  resolve(handle, lib.SetParameter, "espeak_SetParameter");
  resolve(handle, lib.Synth, "espeak_Synth");
  resolve(handle, lib.ListVoices, "espeak_ListVoices");
  return lib;
}

}  // namespace

const EspeakLibrary& espeak() {
  static const EspeakLibrary lib = open_library();
  return lib;
}

}  // namespace engine

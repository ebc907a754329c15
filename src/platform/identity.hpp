/*
 * Compile-time string constants, declared inline so all including files share one definition.
 */
#pragma once
// The application's identity, fixed at build time.

namespace narrafon {

inline constexpr const char* kProductName = "Narrafon TTS 3.0";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.narrafon.tts";
// The escapes are the UTF-8 bytes of an em dash; the following space ends the last one.
inline constexpr const char* kDescription =
    "Narrafon TTS 3.0 \xE2\x80\x94 cross-platform Text-to-Speech desktop app";
inline constexpr const char* kAuthor = "Narrafon";
inline constexpr const char* kPackageName = "narrafon-tts";

}  // namespace narrafon

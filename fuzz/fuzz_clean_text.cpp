// The engine's text cleaning: any bytes become code points that are safe
// for espeak-ng (no control characters but tab and line breaks) and that
// write back as valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "words.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u32string text = engine::clean_text({reinterpret_cast<const char*>(data), size});
  if (text.size() > size) std::abort();
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) std::abort();
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') std::abort();
  }
  const std::string back = engine::to_utf8(text);
  if (engine::clean_text(back) != text) std::abort();
  engine::is_blank(text);
  return 0;
}

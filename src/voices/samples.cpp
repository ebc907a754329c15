/*
 * Builds a voice's preview sentence from a template for its language, and hands out the built-in
 * catalogue. Both JSON texts are parsed once, on first use, into function-local statics, so the
 * references stay valid until the program ends.
 */
#include "voices/samples.hpp"

#include "voices/voice_names.hpp"

extern const char kBuiltinVoicesJson[];
extern const char kSamplesJson[];

namespace narrafon {
namespace {

const json& sample_data() {
  static const json data = json::parse(kSamplesJson);
  return data;
}

}  // namespace

const json& builtin_voices() {
  static const json list = json::parse(kBuiltinVoicesJson);
  return list;
}

std::string sample_sentence(std::string_view short_name, std::string_view locale) {
  const json& data = sample_data();
  const std::string key = lowercase(language_code(locale));
  const json& credits = data["credits"];
  const json& sentences = data["sentences"];
  const std::string credit =
      credits.contains(key) ? credits[key].get<std::string>() : data["credit"].get<std::string>();
  // The data is const, so operator[] cannot add a missing key: "en" must exist as the fallback
  // sentence.
  const std::string& tmpl = sentences.contains(key) ? sentences[key].get_ref<const std::string&>()
                                                    : sentences["en"].get_ref<const std::string&>();
  const std::string name = display_name(short_name);
  // Slots are filled once, left to right: a "{credit}" inside a voice's
  // name stays as it is.
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    // compare clips its slice at the end of the template, so a cut-off "{nam" does not match and
    // is copied as plain text.
    if (tmpl.compare(i, 6, "{name}") == 0) {
      out += name;
      i += 6;
    } else if (tmpl.compare(i, 8, "{credit}") == 0) {
      out += credit;
      i += 8;
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

}  // namespace narrafon

#pragma once
// Reading a subcommand's options: "--name VALUE", "--name=VALUE", "-n VALUE",
// flags, and "--" before names that start with a hyphen.
#include <string>
#include <string_view>
#include <vector>

#include "cli/session.hpp"
#include "media/loudness.hpp"

namespace narrafon::cli {

class ArgReader {
 public:
  // args[0] is the subcommand's own name.
  explicit ArgReader(const std::vector<std::string>& args) : args_(args) {}

  bool more() const { return i_ < args_.size(); }

  bool flag(std::string_view long_name, std::string_view short_name = {}) {
    const std::string& a = args_[i_];
    if (positional_only_ || !(a == long_name || (!short_name.empty() && a == short_name)))
      return false;
    ++i_;
    return true;
  }

  // An option that needs a value.
  bool option(std::string_view long_name, std::string_view short_name, std::string& value) {
    if (positional_only_) return false;
    const std::string& a = args_[i_];
    if (a.size() > long_name.size() && a.compare(0, long_name.size(), long_name) == 0 &&
        a[long_name.size()] == '=') {
      value = a.substr(long_name.size() + 1);
      ++i_;
      return true;
    }
    if (a != long_name && (short_name.empty() || a != short_name)) return false;
    if (i_ + 1 >= args_.size()) usage_error(a + " needs a value.");
    value = args_[i_ + 1];
    i_ += 2;
    return true;
  }

  // An option whose value may be left out: "--srt", "--srt=FILE", or
  // "--srt FILE" when FILE ends with `extension` (so a script name after a
  // bare "--srt" is not taken for the subtitle file).
  bool optional_value(std::string_view long_name, std::string& value, std::string_view extension) {
    if (positional_only_) return false;
    const std::string& a = args_[i_];
    if (a.size() > long_name.size() && a.compare(0, long_name.size(), long_name) == 0 &&
        a[long_name.size()] == '=') {
      value = a.substr(long_name.size() + 1);
      ++i_;
      return true;
    }
    if (a != long_name) return false;
    ++i_;
    value.clear();
    if (i_ < args_.size()) {
      const std::string& next = args_[i_];
      if (next.size() > extension.size() && next[0] != '-' &&
          ends_with_ci(next, extension)) {
        value = next;
        ++i_;
      }
    }
    return true;
  }

  // The next word when it is not an option; unknown options are refused.
  std::string positional() {
    const std::string& a = args_[i_];
    if (!positional_only_ && a == "--") {
      positional_only_ = true;
      ++i_;
      if (!more()) usage_error("Nothing follows \"--\".");
      return positional();
    }
    if (!positional_only_ && a.size() > 1 && a[0] == '-')
      usage_error("Unknown option " + a + " (see " + program_name() + " " + args_[0] +
                  " --help).");
    ++i_;
    return a;
  }

 private:
  static bool ends_with_ci(const std::string& s, std::string_view suffix) {
    for (std::size_t k = 0; k < suffix.size(); ++k) {
      char c = s[s.size() - suffix.size() + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[k]) return false;
    }
    return true;
  }

  const std::vector<std::string>& args_;
  std::size_t i_ = 1;
  bool positional_only_ = false;
};

// The value of --loudness, checked before anything is read or started.
inline std::string loudness_option(const std::string& value) {
  if (!parse_loudness_target(value))
    usage_error("--loudness takes off, podcast, audiobook or broadcast (not \"" + value.substr(0, 40) + "\").");
  return value;
}

}  // namespace narrafon::cli

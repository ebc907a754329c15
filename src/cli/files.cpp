#include "cli/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/session.hpp"
#include "platform/paths.hpp"

namespace narrafon::cli {
namespace fs = std::filesystem;

namespace {

std::mutex pending_mutex;
std::vector<std::string>& pending() {
  static std::vector<std::string> paths;
  return paths;
}

void forget_pending(const fs::path& p) {
  std::lock_guard lock(pending_mutex);
  auto& v = pending();
  std::erase(v, p.string());
}

std::string system_message(int err) { return std::strerror(err); }

// Reads at most `limit` + 1 bytes, so an oversized input is noticed without
// holding all of it.
std::string read_limited(int fd, const std::string& label) {
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      usage_error("Cannot read " + label + ": " + system_message(errno) + ".");
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > kMaxScriptBytes)
      usage_error(label + " is larger than 10 MB; split it into parts and make one voice-over of each.");
  }
  return out;
}

}  // namespace

std::size_t invalid_utf8_offset(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b == 0xE0) { n = 3; lo = 0xA0; }
    else if (b >= 0xE1 && b <= 0xEC) n = 3;
    else if (b == 0xED) { n = 3; hi = 0x9F; }  // no surrogates
    else if (b >= 0xEE && b <= 0xEF) n = 3;
    else if (b == 0xF0) { n = 4; lo = 0x90; }
    else if (b >= 0xF1 && b <= 0xF3) n = 4;
    else if (b == 0xF4) { n = 4; hi = 0x8F; }
    else return i;
    // A sequence cut short or broken is reported at its first byte.
    for (std::size_t k = 1; k < n; ++k) {
      if (i + k >= s.size()) return i;
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return i;
    }
    i += n;
  }
  return std::string_view::npos;
}

std::string read_script(const std::string& file) {
  std::string text;
  std::string label;
  if (file.empty() || file == "-") {
    label = "Standard input";
    text = read_limited(STDIN_FILENO, label);
  } else {
    label = file;
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!fs::exists(status)) usage_error(file + ": no such file.");
    if (fs::is_directory(status)) usage_error(file + " is a folder, not a script file.");
    if (fs::is_regular_file(status) && fs::file_size(file, ec) > kMaxScriptBytes && !ec)
      usage_error(file + " is larger than 10 MB; split it into parts and make one voice-over of each.");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) usage_error("Cannot read " + file + ": " + system_message(errno) + ".");
    try {
      text = read_limited(fd, label);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  const std::size_t bad = invalid_utf8_offset(text);
  if (bad != std::string::npos) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
    usage_error(label + " is not UTF-8 text: byte " + byte + " at offset " + std::to_string(bad) +
                " does not begin a valid UTF-8 character.");
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

fs::path beside(const fs::path& input, const std::string& extension) {
  fs::path out = input;
  out.replace_extension(extension);
  return out;
}

OutputSet::~OutputSet() {
  for (const auto& e : entries_) {
    if (e.temp.empty()) continue;
    ::unlink(e.temp.c_str());
    forget_pending(e.temp);
  }
}

fs::path OutputSet::add(const fs::path& path, bool force, const std::vector<fs::path>& inputs) {
  const std::string name = path.string();
  if (name.empty()) usage_error("An output file name is empty.");
  for (const auto& e : entries_) {
    std::error_code ec;
    if (fs::weakly_canonical(e.final_path, ec) == fs::weakly_canonical(path, ec))
      usage_error("Two outputs would both be written to " + name + ".");
  }
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const auto folder_status = fs::status(folder, ec);
  if (!fs::exists(folder_status))
    usage_error("Cannot write " + name + ": the folder " + folder.string() + " does not exist.");
  if (!fs::is_directory(folder_status))
    usage_error("Cannot write " + name + ": " + folder.string() + " is not a folder.");
  const auto status = fs::status(path, ec);
  if (fs::exists(status)) {
    for (const auto& input : inputs) {
      std::error_code eq;
      if (!input.empty() && fs::equivalent(path, input, eq))
        usage_error("The output " + name + " is the input itself; choose another output name.");
    }
    if (fs::is_directory(status)) usage_error(name + " is a folder; name a file to write.");
    if (!force) usage_error(name + " already exists; add --force to replace it.");
  }

  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".part-XXXXXX";
  std::string pattern = (folder / hidden).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    usage_error("Cannot write in " + folder.string() + ": " + system_message(errno) + ".");
  // Files get the usual permissions, not mkstemp's owner-only ones.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  {
    std::lock_guard lock(pending_mutex);
    pending().push_back(pattern);
  }
  entries_.push_back({path, pattern});
  return pattern;
}

void OutputSet::drop(const fs::path& path) {
  for (auto& e : entries_) {
    if (e.final_path != path || e.temp.empty()) continue;
    ::unlink(e.temp.c_str());
    forget_pending(e.temp);
    e.temp.clear();
  }
}

void OutputSet::commit() {
  for (auto& e : entries_) {
    if (e.temp.empty()) continue;
    if (::rename(e.temp.c_str(), e.final_path.c_str()) != 0)
      throw Failure(kExitFailed, "failed to save " + e.final_path.string() + ": " +
                                     os_error(std::error_code(errno, std::generic_category())));
    forget_pending(e.temp);
    e.temp.clear();
  }
}

void remove_pending_outputs() {
  // Called on the way out at once; no lock, as the holder may be stopped.
  for (const auto& p : pending()) ::unlink(p.c_str());
}

}  // namespace narrafon::cli

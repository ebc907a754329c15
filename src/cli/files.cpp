/*
 * Turns what the user names on the command line into script text and output paths, with refusals
 * raised through usage_error. A script comes from standard input or a regular file; both are read
 * in full by the same capped loop, then handed to script_from_file_text. The code relies on
 * usage_error not returning: nothing after a refusal is reached. CommandErrors from the core are
 * caught at this boundary and reworded as usage errors.
 */
#include "cli/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli/session.hpp"
#include "platform/paths.hpp"
#include "script/spoken_text.hpp"

namespace narrafon::cli {
namespace fs = std::filesystem;

namespace {

std::string system_message(int err) { return std::strerror(err); }

// Reads at most `limit` + 1 bytes, so an oversized input is noticed without
// holding all of it.
std::string read_limited(int fd, const std::string& label) {
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal that interrupts the read is no failure; nothing was taken, so the same read is
      // tried again.
      if (errno == EINTR) continue;
      usage_error("Cannot read " + label + ": " + system_message(errno) + ".");
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // Checked after every block, so endless input stops here rather than filling memory. This is
    // the only size limit standard input meets.
    if (out.size() > kMaxScriptBytes)
      usage_error(label + " is larger than 10 MB; split it into parts and make one voice-over of each.");
  }
  return out;
}

}  // namespace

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
    // A FIFO or device could block the open or never end.
    if (!fs::is_regular_file(status)) usage_error(file + " is not a regular file; give a script file.");
    // On an error file_size returns the largest value, which would look oversized; ec is checked
    // so that the open below reports the real reason instead.
    if (fs::is_regular_file(status) && fs::file_size(file, ec) > kMaxScriptBytes && !ec)
      usage_error(file + " is larger than 10 MB; split it into parts and make one voice-over of each.");
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the check above.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) usage_error("Cannot read " + file + ": " + system_message(errno) + ".");
    try {
      text = read_limited(fd, label);
    } catch (...) {
      ::close(fd);
      // A refusal inside read_limited arrives as an exception, so the descriptor is closed on this
      // path too before it travels on.
      throw;
    }
    ::close(fd);
  }
  try {
    return script_from_file_text(std::move(text), file, label);
  } catch (const CommandError& e) {
    usage_error(e.what());
  }
}

// Only the last extension goes: book.v2.txt with ".mp3" gives book.v2.mp3. A name without one gets
// it appended, and the folder stays the same.
fs::path beside(const fs::path& input, const std::string& extension) {
  fs::path out = input;
  out.replace_extension(extension);
  return out;
}

fs::path add_output(OutputSet& outputs, const fs::path& path, bool force,
                    const std::vector<fs::path>& inputs) {
  try {
    return outputs.add(path, force, inputs);
  } catch (const CommandError& e) {
    usage_error(e.what());
  }
}

}  // namespace narrafon::cli

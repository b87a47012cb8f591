#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

void DebugOutput(std::string_view text) {
  // One write for the whole line, so lines of concurrent callers stay whole.
  std::string line(text);
  line.push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace platform

#include "server/torn_line_cut.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "shared/daily_log.h"

namespace {

// The bytes after the last LF of the regular file `path`: empty when it ends in LF or is empty;
// nullopt when it cannot be read, or when they are longer than any line a reader visits.
std::optional<std::string> UnterminatedLastLine(const std::string& path) {
  platform::FileVersion version;
  // Only a regular file is opened: a FIFO would block the open.
  if (platform::GetFileVersion(path, version) != platform::FileStatus::kFound) return std::nullopt;
  if (version.size == 0) return std::string();
  std::ifstream file(path, std::ios::binary);
  char last = '\0';
  if (!file.seekg(version.size - 1) || !file.get(last)) return std::nullopt;
  if (last == '\n') return std::string();
  const int64_t length = std::min<int64_t>(version.size, platform::FileLineReader::kChunkSize);
  std::string tail(static_cast<size_t>(length), '\0');
  if (!file.seekg(version.size - length) || !file.read(tail.data(), length)) return std::nullopt;
  const size_t lf = tail.rfind('\n');
  if (lf == std::string::npos) {
    return length == version.size ? std::optional<std::string>(tail) : std::nullopt;
  }
  return tail.substr(lf + 1);
}

}  // namespace

bool CutTornLastLine(const std::string& path, WholeLineTest is_whole) {
  const std::optional<std::string> last_line = UnterminatedLastLine(path);
  if (last_line && last_line->empty()) return true;
  std::string failure;
  if (last_line && is_whole(*last_line)) {
    if (platform::AppendToFile(path, last_line->back() == '\r' ? "\n" : "\r\n",
                               platform::FileAccess::kShared, &failure)) {
      WriteLogLevel1("Ended the last line of " + path + ", which lacked its line end");
      return true;
    }
    // Cut rather than left: the next append would be glued onto it.
    WriteLogLevel1("Could not end the last line of " + path + ": " + failure);
  }
  switch (platform::CutPartialLastLine(path, &failure)) {
    case platform::LastLineCut::kNone:
    case platform::LastLineCut::kMissing:
      return true;
    case platform::LastLineCut::kCut:
      WriteLogLevel1("Cut a partial last line off " + path);
      return true;
    case platform::LastLineCut::kFailed:
      break;
  }
  WriteLogLevel1("Could not cut the partial last line off " + path + ": " + failure);
  return false;
}

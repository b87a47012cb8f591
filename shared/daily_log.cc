#include "shared/daily_log.h"

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "shared/home_directory.h"

namespace {

// Builds the whole line in memory as a text-mode stream would store it (each LF as CR LF)
// and appends it with one write, so concurrent writers never interleave.
void WriteLogLine(const char* tag, std::string_view message) {
  const std::string home = GetHomeDirectory();
  if (home.empty()) return;

  const int64_t now = platform::NowSeconds();
  const std::string path =
      home + "/logs/" + platform::FormatLocalTime(now, "log_%Y_%m_%d.log");

  std::string line = platform::FormatLocalTime(now, "%Y-%m-%d %H:%M:%S");
  line.reserve(line.size() + 12 + message.size() + 2);
  line += tag;
  for (char c : message) {
    if (c == '\n') line.push_back('\r');
    line.push_back(c);
  }
  line += "\r\n";
  platform::AppendToFile(path, line);
}

}  // namespace

void WriteLogLevel1(std::string_view message) { WriteLogLine(" level 1:", message); }
void WriteLogLevel2(std::string_view message) { WriteLogLine(" level 2:", message); }
void WriteLogLevel3(std::string_view message) { WriteLogLine(" level 3:", message); }

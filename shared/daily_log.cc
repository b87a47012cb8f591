#include "shared/daily_log.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "shared/home_directory.h"

namespace {

// The file name and stamp of one second in one time zone, formatted once for every line of
// that second on this thread.
struct SecondTexts {
  const std::string* file_name;
  const std::string* stamp;
};

SecondTexts TextsOfSecond(int64_t now) {
  thread_local int64_t known_second = 0;
  thread_local std::string known_zone;
  thread_local bool known = false;
  thread_local std::string file_name;
  thread_local std::string stamp;

  const char* zone = std::getenv("TZ");
  // "\n" cannot be a zone name: it stands for "TZ not set".
  const char* zone_key = zone != nullptr ? zone : "\n";
  if (!known || now != known_second || known_zone != zone_key) {
    file_name = platform::FormatLocalTime(now, "log_%Y_%m_%d.log");
    stamp = platform::FormatLocalTime(now, "%Y-%m-%d %H:%M:%S");
    known_second = now;
    known_zone = zone_key;
    known = true;
  }
  return {&file_name, &stamp};
}

// Builds the whole line in memory as a text-mode stream would store it (each LF as CR LF)
// and appends it with one write, so concurrent writers never interleave.
void WriteLogLine(const char* tag, std::string_view message) {
  const std::string home = CachedHomeDirectory();
  if (home.empty()) return;

  const int64_t now = platform::NowSeconds();
  const SecondTexts texts = TextsOfSecond(now);
  const std::string path = home + "/logs/" + *texts.file_name;

  std::string line;
  line.reserve(texts.stamp->size() + 12 + message.size() + 2);
  line += *texts.stamp;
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

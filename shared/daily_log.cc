#include "shared/daily_log.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "shared/home_directory.h"

namespace {

constexpr std::array<platform::RegistryView, 3> kRegistryViews = {platform::RegistryView::kDefault,
                                                                  platform::RegistryView::k32Bit,
                                                                  platform::RegistryView::k64Bit};

// A registry file changed this close to a lookup may change again within the same timestamp
// tick, unseen by its version: a home read from it is not kept.
constexpr int64_t kRacyWindowNs = 100'000'000;

// Registry files checked this recently are taken as unchanged.
constexpr auto kRecheckAfter = std::chrono::milliseconds(1);

int64_t WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The registry files behind the home lookup, as the file system shows them. Equal snapshots
// hold the same home.
struct RegistrySnapshot {
  std::string root;
  std::array<platform::FileStatus, kRegistryViews.size()> statuses{};
  std::array<platform::FileVersion, kRegistryViews.size()> versions{};

  static RegistrySnapshot Take() {
    RegistrySnapshot snapshot;
    snapshot.root = platform::RegistryRoot();
    for (size_t i = 0; i < kRegistryViews.size(); ++i) {
      snapshot.statuses[i] =
          platform::GetFileVersion(platform::RegistryFile(kRegistryViews[i]), snapshot.versions[i]);
    }
    return snapshot;
  }

  // True when no file changed within the racy window before `ns`.
  bool SettledBefore(int64_t ns) const {
    for (const platform::FileVersion& version : versions) {
      if (std::max(version.modified_ns, version.changed_ns) >= ns - kRacyWindowNs) return false;
    }
    return true;
  }

  bool operator==(const RegistrySnapshot&) const = default;
};

// The home as this thread last looked it up, kept while the registry root and files stay as
// they were: the registry is not parsed again for every line. Like the profile cache, a file
// checked less than kRecheckAfter ago is not asked again. Per thread, so no line waits for a
// lock.
std::string CachedHomeDirectory() {
  thread_local bool known = false;
  thread_local RegistrySnapshot known_snapshot;
  thread_local std::string known_home;
  thread_local std::chrono::steady_clock::time_point checked;

  const auto now = std::chrono::steady_clock::now();
  if (known && now - checked < kRecheckAfter && known_snapshot.root == platform::RegistryRoot()) {
    return known_home;
  }
  RegistrySnapshot snapshot = RegistrySnapshot::Take();
  checked = now;
  if (known && snapshot == known_snapshot) return known_home;
  const int64_t lookup_ns = WallClockNs();
  std::string home = GetHomeDirectory();
  known = snapshot.SettledBefore(lookup_ns);
  if (known) {
    known_snapshot = std::move(snapshot);
    known_home = home;
  }
  return home;
}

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

// Helpers of the configuration store tests: valid device records, device file texts and file
// inspection.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile.h"
#include "shared/dacs_entry.h"

namespace config_fixture {

// A record that passes every check, named and numbered as asked.
inline CDacsEntry Device(int id, const std::string& name, int high = 8, int low = 2) {
  CDacsEntry entry;
  entry.SetWithValidation(name, id, "10.1.1." + std::to_string(id % 200 + 1), 2000 + id, 300, 900,
                          600, 1800, high, low, 60, "Celsius", "Temperature", "T", 2,
                          "HW" + std::to_string(id), 0.5, "1", "0", "Probe");
  return entry;
}

// Two Tune sections in the order the utility writes them: high 8, low 2.
inline constexpr char kLimits[] =
    "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n"
    "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=2\r\n";

// Changes to a device file's DACS keys: a value replaces or adds a key, nullopt removes it.
using Edits = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A device file: section DACS with `keys` after `edits`, then `tunes`.
inline std::string DeviceFileText(std::map<std::string, std::string> keys, const Edits& edits,
                                  const std::string& tunes) {
  for (const auto& [key, value] : edits) {
    if (value) {
      keys[key] = *value;
    } else {
      keys.erase(key);
    }
  }
  std::string text = "[DACS]\r\n";
  for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
  return text + tunes;
}

// A device file that both readers take: the keys the server requires and the four stage
// intervals (300, 900, 600, 1800 s), with `edits` applied, and the limits high 8, low 2.
inline std::string DeviceFileForBothReaders(int id, const std::string& name,
                                            const Edits& edits = {}) {
  return DeviceFileText({{"id", std::to_string(id)},
                         {"pseudoName", name},
                         {"IPAddress", "10.1.2.3"},
                         {"IPPort", "2000"},
                         {"Stage1TempAlarmInterval", "300"},
                         {"Stage2TempAlarmInterval", "900"},
                         {"Stage1CommAlarmInterval", "600"},
                         {"Stage2CommAlarmInterval", "1800"}},
                        edits, kLimits);
}

// One case of a device file reader's table: the file's edits and Tune sections, whether it
// loads and what else to check in the record read.
struct ReadCase {
  const char* name;
  Edits edits;
  std::string tunes;
  bool loads;
  std::function<void(const CDacsEntry&)> check;
};

// Texts that no configuration file line can hold, as a paste or a program might bring them:
// (what they hold, the text).
inline const std::vector<std::pair<const char*, std::string>>& NotOneLineTexts() {
  static const std::vector<std::pair<const char*, std::string>> texts = {
      {"CR", "C-\r77"},
      {"LF", "C-\n77"},
      {"CR LF", "C-\r\n77"},
      {"NUL", std::string("C-\0"
                          "77",
                          5)},
      {"trailing line break", "C-77\n"},
      {"trailing CR LF", "C-77\r\n"},
  };
  return texts;
}

inline int ReadInt(const std::string& path, const std::string& section, const std::string& key) {
  return platform::GetProfileInt(section, key, -1, path);
}

inline std::string ReadText(const std::string& path, const std::string& section,
                            const std::string& key) {
  return platform::GetProfileString(section, key, "", 4096, path);
}

// The permission bits of a file, or -1 when it does not exist.
inline int FileMode(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

}  // namespace config_fixture

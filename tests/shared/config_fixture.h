// Helpers of the configuration store tests: valid device records and file inspection.
#pragma once

#include <sys/stat.h>

#include <string>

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

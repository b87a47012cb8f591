#include "shared/dacs_list.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/profile.h"

namespace {

constexpr char kDacsList[] = "DACSLIST";
constexpr int kMissing = -1;

// The i of a key name "dacs<i>" written as the writers write it (decimal, no leading zero),
// or 0 for any other name. `name` is in lower case.
int64_t PositionOf(std::string_view name) {
  constexpr std::string_view kPrefix = "dacs";
  if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
  const std::string_view digits = name.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 10 || digits.front() == '0') return 0;
  int64_t position = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    position = position * 10 + (c - '0');
  }
  return position;
}

}  // namespace

int ReadDeviceCount(const std::string& dacs_path) {
  const int count = platform::GetProfileInt(kDacsList, "numberDACS", kMissing, dacs_path);
  if (count == kMissing) return kMissing;
  // A sign and a digit are enough to tell a number from none; profile integers read as 0.
  const std::string text = platform::GetProfileString(kDacsList, "numberDACS", "", 3, dacs_path);
  const size_t first = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (first >= text.size() || text[first] < '0' || text[first] > '9') return kMissing;
  return count;
}

std::vector<DacsListKey> ReadDeviceKeys(const std::string& dacs_path, int count) {
  std::vector<DacsListKey> keys;
  for (const std::string& name : platform::GetProfileKeyNames(kDacsList, dacs_path)) {
    const int64_t position = PositionOf(name);
    if (position < 1 || position > count) continue;
    const int value = platform::GetProfileInt(kDacsList, name, kMissing, dacs_path);
    if (value != kMissing) keys.push_back({static_cast<int>(position), value});
  }
  std::sort(keys.begin(), keys.end(),
            [](const DacsListKey& a, const DacsListKey& b) { return a.position < b.position; });
  return keys;
}

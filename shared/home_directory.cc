#include "shared/home_directory.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/file_recheck.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

constexpr char kHomeValueName[] = "HALVORINEHOME";

// The home is read into a buffer of this many bytes; a string value's data includes its
// terminating NUL, so the longest home that fits has one character less.
constexpr size_t kHomeBufferBytes = 200;

constexpr std::array<platform::RegistryView, 3> kViewOrder = {
    platform::RegistryView::kDefault,
    platform::RegistryView::k32Bit,
    platform::RegistryView::k64Bit,
};

// The value of `name` in the first view where the installation key opens. Later views are
// not consulted once the key opened, even when the value is missing there.
std::optional<std::string> ReadFromFirstOpenView(std::string_view name) {
  for (platform::RegistryView view : kViewOrder) {
    if (platform::RegistryKeyExists(view, kInstallationKey)) {
      return platform::ReadRegistryString(view, kInstallationKey, name);
    }
  }
  return std::nullopt;
}

// The registry files behind the home lookup, as the file system shows them. Equal snapshots
// hold the same home.
struct RegistrySnapshot {
  std::string root;
  std::array<platform::FileStatus, kViewOrder.size()> statuses{};
  std::array<platform::FileVersion, kViewOrder.size()> versions{};

  static RegistrySnapshot Take() {
    RegistrySnapshot snapshot;
    snapshot.root = platform::RegistryRoot();
    for (size_t i = 0; i < kViewOrder.size(); ++i) {
      snapshot.statuses[i] =
          platform::GetFileVersion(platform::RegistryFile(kViewOrder[i]), snapshot.versions[i]);
    }
    return snapshot;
  }

  // True when a home looked up from `ns` on may be kept (platform/file_recheck.h).
  bool SettledBefore(int64_t ns) const {
    for (const platform::FileVersion& version : versions) {
      if (!platform::file_recheck::Settled(version, ns)) return false;
    }
    return true;
  }

  bool operator==(const RegistrySnapshot&) const = default;
};

}  // namespace

// The home as this thread last looked it up, kept and rechecked as the profile cache keeps
// files. Per thread, so no caller waits for a lock.

std::string CachedHomeDirectory() {
  thread_local bool known = false;
  thread_local RegistrySnapshot known_snapshot;
  thread_local std::string known_home;
  thread_local std::optional<platform::file_recheck::SteadyTime> checked;

  const auto now = std::chrono::steady_clock::now();
  if (known && platform::file_recheck::CheckedRecently(checked, now) &&
      known_snapshot.root == platform::RegistryRoot()) {
    return known_home;
  }
  RegistrySnapshot snapshot = RegistrySnapshot::Take();
  checked = now;
  if (known && snapshot == known_snapshot) return known_home;
  const int64_t lookup_ns = platform::file_recheck::WallClockNs();
  std::string home = GetHomeDirectory();
  known = snapshot.SettledBefore(lookup_ns);
  if (known) {
    known_snapshot = std::move(snapshot);
    known_home = home;
  }
  return home;
}

std::string GetHomeDirectory() {
  std::optional<std::string> home = ReadFromFirstOpenView(kHomeValueName);
  if (!home || home->size() + 1 > kHomeBufferBytes) return {};
  const size_t nul = home->find('\0');
  if (nul != std::string::npos) home->resize(nul);
  return *home;
}

std::string ReadInstallationSetting(std::string_view name, std::string_view default_value) {
  std::optional<std::string> value = ReadFromFirstOpenView(name);
  if (!value) return std::string(default_value);
  return *value;
}

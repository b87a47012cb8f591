#include "shared/home_directory.h"

#include <optional>

#include "platform/registry.h"

namespace {

constexpr char kHomeValueName[] = "HALVORINEHOME";

// The home is read into a buffer of this many bytes; a string value's data includes its
// terminating NUL, so the longest home that fits has one character less.
constexpr size_t kHomeBufferBytes = 200;

constexpr platform::RegistryView kViewOrder[] = {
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

}  // namespace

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

#include "platform/registry.h"

#include <cstdlib>

#include "platform/profile.h"

namespace platform {
namespace {

constexpr char kDefaultRegistryRoot[] = "/etc/halvorine/registry";

// Room for any value the store holds; registry values of this size are far beyond use.
constexpr size_t kValueBufferBytes = 1 << 20;

// No stored value can hold a line end, so this default tells a missing value from any
// present one, the empty string included.
constexpr char kMissingValue[] = "\n";

}  // namespace

std::string RegistryRoot() {
  const char* root = std::getenv("HALVORINE_REGISTRY_ROOT");
  if (root != nullptr && *root != '\0') return root;
  return kDefaultRegistryRoot;
}

std::string RegistryFile(RegistryView view) {
  const char* name = "hklm.ini";
  switch (view) {
    case RegistryView::kDefault:
      name = "hklm.ini";
      break;
    case RegistryView::k32Bit:
      name = "hklm32.ini";
      break;
    case RegistryView::k64Bit:
      name = "hklm64.ini";
      break;
  }
  return RegistryRoot() + "/" + name;
}

bool RegistryKeyExists(RegistryView view, std::string_view key_path) {
  return ProfileSectionExists(key_path, RegistryFile(view));
}

std::optional<std::string> ReadRegistryString(RegistryView view, std::string_view key_path,
                                              std::string_view value_name) {
  const std::string file = RegistryFile(view);
  if (!ProfileSectionExists(key_path, file)) return std::nullopt;
  std::string value =
      GetProfileString(key_path, value_name, kMissingValue, kValueBufferBytes, file);
  if (value == kMissingValue) return std::nullopt;
  return value;
}

}  // namespace platform

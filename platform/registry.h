// The machine-wide key/value store, read-only for the programs.
//
// Root folder: $HALVORINE_REGISTRY_ROOT, default /etc/halvorine/registry. One INI file per
// view of the local machine hive: hklm.ini (the process's default view), hklm32.ini (32-bit
// view), hklm64.ini (64-bit view). A section is a key path written with backslashes, e.g.
// [SOFTWARE\Quillfen Controls]; each line NAME=value is a string value. A key opens in a
// view when its section exists in that view's file. Reads go through the profile functions,
// so names match case-insensitively.
//
// Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class RegistryView { kDefault, k32Bit, k64Bit };

// Root folder of the registry files.
std::string RegistryRoot();

// The file behind one view.
std::string RegistryFile(RegistryView view);

// True when `key_path` opens in `view`.
bool RegistryKeyExists(RegistryView view, std::string_view key_path);

// The data of `value_name` under `key_path` in `view`; nullopt when the key does not open
// or holds no such value.
std::optional<std::string> ReadRegistryString(RegistryView view, std::string_view key_path,
                                              std::string_view value_name);

}  // namespace platform

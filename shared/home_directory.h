// The home folder and the installation settings, looked up in the registry under the key
// SOFTWARE\Quillfen Controls of the local machine. Nothing is cached: every call reads again.
// Safe from any thread.
#pragma once

#include <string>
#include <string_view>

// The registry key that holds the home and the installation settings.
inline constexpr char kInstallationKey[] = "SOFTWARE\\Quillfen Controls";

// The home folder, or an empty string when it cannot be found.
std::string GetHomeDirectory();

// An installation setting under the same key (`VoiceCallHost`, `VoiceCallerId`,
// `InitialAdminPassword`), or `default_value` when it is not set.
std::string ReadInstallationSetting(std::string_view name, std::string_view default_value);

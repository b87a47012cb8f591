// The home folder and the installation settings, looked up in the registry under the key
// SOFTWARE\Quillfen Controls of the local machine. GetHomeDirectory and ReadInstallationSetting
// read again on every call; CachedHomeDirectory is for the paths of every log line, sample and
// request. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

// The registry key that holds the home and the installation settings.
inline constexpr char kInstallationKey[] = "SOFTWARE\\Quillfen Controls";

// The home folder, or an empty string when it cannot be found.
std::string GetHomeDirectory();

// The home as GetHomeDirectory gives it, kept per thread while the registry root and the
// registry files stay as they were (checked at most once a millisecond), so the registry is not
// parsed again for every line or request. A registry rewritten in place can go unseen for up
// to a millisecond.
std::string CachedHomeDirectory();

// An installation setting under the same key (`VoiceCallHost`, `VoiceCallerId`,
// `InitialAdminPassword`), or `default_value` when it is not set.
std::string ReadInstallationSetting(std::string_view name, std::string_view default_value);

// INI files with the semantics of the classic private-profile functions.
//
// Reading:
// - Section and key names match case-insensitively; the first match wins.
// - Values are trimmed of blanks and tabs and lose one pair of matching outer quotes
//   ('...' or "...").
// - A buffer of n bytes yields at most n-1 characters (n = 0 yields nothing).
// - A missing file, section or key gives the default (which is truncated the same way).
// - Integers read an optional sign and the leading digits ("12ab" is 12, "x" is 0); a
//   missing key gives the default.
// - Parsed files are cached by (path, inode, size, mtime): repeated reads parse nothing,
//   and a change made by another process is seen.
//
// Writing:
// - Creates the file, but not its folder (a missing folder is a failure).
// - Replaces a key in place, appends a new key at the end of its section and a new section
//   at the end of the file; lines are written "key=value" with CR LF; every other byte of
//   the file is kept.
// - A value with leading or trailing blanks or outer quotes is written inside double quotes,
//   so it reads back whole. A value holding CR, LF or NUL is refused (the write fails), as
//   are section and key names holding CR, LF, NUL, '[' / ']' (sections) or '=' (keys).
// - Every write replaces the file atomically (temporary file + rename).
// - FileAccess::kOwnerOnly creates the file with mode 0600 (files that hold secrets) and
//   narrows an existing file to 0600.
//
// All functions are safe from any thread; writers of one file in one process are serialised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileAccess { kShared, kOwnerOnly };

// Returns the value of `key` in `section`, or `default_value`, cut to buffer_size - 1 bytes.
std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view default_value, size_t buffer_size,
                             const std::string& path);

// Returns the integer value of `key` in `section`, or `default_value` when the key is missing.
int GetProfileInt(std::string_view section, std::string_view key, int default_value,
                  const std::string& path);

// Writes `key`=`value` into `section`. Returns false when nothing was written.
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& path, FileAccess access = FileAccess::kShared);

// Removes one key; true when the file no longer holds it (a missing key is success).
bool DeleteProfileKey(std::string_view section, std::string_view key, const std::string& path);

// Removes a section with all its keys; true when the file no longer holds it.
bool DeleteProfileSection(std::string_view section, const std::string& path);

// Names of the sections of the file in file order (empty for a missing file).
std::vector<std::string> GetProfileSectionNames(const std::string& path);

// True when the file holds the section (case-insensitive).
bool ProfileSectionExists(std::string_view section, const std::string& path);

}  // namespace platform

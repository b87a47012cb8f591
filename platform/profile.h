// INI files with the semantics of the classic private-profile functions.
//
// Reading:
// - Lines end in CR LF, LF or a lone CR (files from older Windows and Mac tools). A UTF-8
//   byte-order mark at the start of the file is ignored. Lines starting with ';' and key lines
//   without '=' are ignored.
// - Section and key names match case-insensitively (ASCII) and are trimmed of blanks and tabs,
//   inside the brackets too. The first match wins: a repeated section is hidden by the first
//   one, a repeated key by the first in its section.
// - Values are trimmed of blanks and tabs and lose one pair of matching outer quotes
//   ('...' or "..."). "key=" gives an empty value, not the default.
// - A buffer of n bytes yields at most n-1 characters (n = 0 yields nothing).
// - A missing file, section or key gives the default, without its trailing blanks (as the
//   classic functions did) and truncated the same way.
// - Integers read an optional sign and the leading digits ("12ab" is 12, "x" and "" are 0); a
//   missing key gives the default. Numbers beyond the range of int give INT_MIN / INT_MAX.
// - Parsed files are cached by (path, device, inode, size, modification and status change
//   times, in nanoseconds); up to 1024 files, least recently used dropped first. Repeated
//   reads parse nothing. A file is asked for its times at most once a millisecond, so a change
//   made by another process is seen by reads that start 1 ms after it; a change made through
//   these functions in this process is seen at once. A file changed within the last 100 ms is
//   read again on every use, so changes within one timestamp tick are not missed.
//
// Writing:
// - Creates the file, but not its folder (a missing folder is a failure).
// - Replaces a key in place, appends a new key at the end of its section and a new section
//   at the end of the file; lines are written "key=value" with CR LF; every other byte of
//   the file is kept.
// - A value with leading or trailing blanks or outer quotes is written inside double quotes,
//   so it reads back whole. A value holding CR, LF or NUL is refused (the write fails), as
//   are empty section and key names, names holding CR, LF or NUL, section names holding '['
//   or ']', and key names holding '=' or starting with ';' or '[' (they would not read back).
// - Names are written trimmed; a replaced key keeps the spelling the file gives it.
// - Every write replaces the file atomically: the temporary file is flushed to the disk,
//   renamed over the file, and the folder flushed (ProfileBatch, which also gathers many
//   edits of one file, or of several files that change together, into one replacement). A
//   write that leaves a shared file's bytes as they are replaces nothing.
// - FileAccess::kOwnerOnly creates the file with mode 0600 (files that hold secrets) and
//   narrows an existing file to 0600.
//
// All functions are safe from any thread; writers of one path in one process, ProfileBatch
// included, are serialised (per path string as given: two spellings of one file are not).
// Writers in different processes are not: the last replace wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace platform {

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

// Removes every copy of the key in the first section of that name; true when the file no
// longer holds it (a missing key, section or file is success and changes nothing).
bool DeleteProfileKey(std::string_view section, std::string_view key, const std::string& path);

// Removes every section of that name with all its lines up to the next section; true when the
// file no longer holds it (a missing section or file is success and changes nothing).
bool DeleteProfileSection(std::string_view section, const std::string& path);

// Names of the sections of the file in file order, each name once as first spelled (empty for
// a missing file).
std::vector<std::string> GetProfileSectionNames(const std::string& path);

// True when `text` holds no CR, LF or NUL: the test of every value (and name) that one line of
// a profile file can hold. Pure.
bool IsOneLineText(std::string_view text);

// True when the file holds the section (case-insensitive).
bool ProfileSectionExists(std::string_view section, const std::string& path);

// Names of the keys that readers see in the section (case-insensitive), each once, in ASCII
// lower case and in no particular order (empty for a missing file or section).
std::vector<std::string> GetProfileKeyNames(std::string_view section, const std::string& path);

}  // namespace platform

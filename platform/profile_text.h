// The text of a profile file as lines, and the edits the writers make to it. Internal to the
// profile functions (profile.h, profile_batch.h); the rules are those of profile.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::profile_text {

// Trims blanks and tabs at both ends.
std::string_view Trim(std::string_view text);

// The name with ASCII letters lower-cased, the key of case-insensitive lookups.
std::string Folded(std::string_view name);

enum class LineKind { kOther, kSection, kKey };

// One line of the file: bytes [begin, next) including its line end.
struct Line {
  size_t begin = 0;
  size_t next = 0;
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed and unquoted
};

// The lines of `text`. A line ends in CR LF, LF or a lone CR; a UTF-8 byte-order mark at the
// start belongs to no line. The views point into `text`.
std::vector<Line> SplitLines(std::string_view text);

// True when the section and key names and the value can be written so that they read back.
bool IsWritable(std::string_view section, std::string_view key, std::string_view value);

// Sets `key` in the first `section` of `text` (replaced in place, or appended at the end of
// the section, or in a new section at the end). Names must be trimmed and writable.
void SetKey(std::string& text, std::string_view section, std::string_view key,
            std::string_view value);

// Removes every copy of `key` in the first `section`; true when the text changed.
bool DeleteKey(std::string& text, std::string_view section, std::string_view key);

// Removes every section named `section` with its lines; true when the text changed.
bool DeleteSection(std::string& text, std::string_view section);

}  // namespace platform::profile_text

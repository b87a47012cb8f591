// Names of the folders and files below <home>/data that the sample files and the alarm logs
// share, and the splitting of their contents into lines. Pure string work on a home that the
// caller looked up; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace data_paths {

// <home>/data
std::string DataFolder(const std::string& home);

// <home>/data/<id>, the id zero-filled to at least three digits.
std::string DeviceFolder(const std::string& home, int device_id);

// <home>/data/<id>/<yyyy>/<mm>
std::string MonthFolder(const std::string& home, int device_id, int year, int month);

// The numbers named by the entries of `folder` that are folders whose names are exactly
// `digits` zero-filled digits (no sign, nothing else), ascending. An unreadable or missing
// folder gives none.
std::vector<int> NumberedSubfolders(const std::string& folder, int digits);

// The numbers N of the regular files of `folder` named exactly <prefix>N<suffix>, N being
// `digits` digits, ascending. An unreadable or missing folder gives none.
std::vector<int> NumberedFiles(const std::string& folder, const std::string& prefix, int digits,
                               const std::string& suffix);

// "%03d"-style zero-filled decimal with at least `width` digits.
std::string ZeroFilled(long long number, int width);

// Takes the blanks that a Spirit space_p skipper skips (space, tab, LF, VT, FF, CR) and then
// 1 to 18 unsigned decimal digits from the front of `text`, and gives their number. False
// when no digit follows the blanks or more than 18 do (`text` then unspecified).
bool TakeLeadingNumber(std::string_view& text, int64_t* number);

// Takes blanks as above and then `expected`; false when another character (or none) follows.
bool TakeCharacter(std::string_view& text, char expected);

// Calls `visit` with every line of `content` in order, without its LF (a CR before it stays);
// a last line without LF is visited too.
template <typename Visit>
void ForEachLine(std::string_view content, Visit visit) {
  while (!content.empty()) {
    const size_t lf = content.find('\n');
    visit(content.substr(0, lf));
    content = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
  }
}

}  // namespace data_paths

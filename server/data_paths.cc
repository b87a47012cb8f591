/*
 * Builds the zero-filled folder names below <home>/data and lists the folders or files whose names
 * carry a fixed-width number. It also offers two small parsers that consume a number or a
 * character from the front of a string_view. NumberedSubfolders and NumberedFiles share
 * NumberedEntries, which filters a directory listing by exact name length, prefix, all-digit
 * middle and suffix. Both parsers shrink the view in place, so that calls can be chained.
 */
#include "server/data_paths.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace data_paths {
namespace {

// std::all_of gives true for an empty view.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<int> NumberedEntries(const std::string& folder, const std::string& prefix, int digits,
                                 const std::string& suffix, bool want_folders) {
  std::vector<int> numbers;
  // A name must have exactly this length: prefix "s", 2 digits and suffix ".dat" accept only
  // 7-character names such as s05.dat.
  const size_t name_size = prefix.size() + static_cast<size_t>(digits) + suffix.size();
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // A missing or unreadable folder gives an empty list instead of an exception.
  if (error) return numbers;
  // Stepped with increment(error): the range-for form throws on an error mid-listing.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    // An error while advancing ends the listing with the numbers collected so far.
    if (error) break;
    const std::string name = entries->path().filename().string();
    // The length check comes first, so name.size() - suffix.size() cannot wrap below zero.
    if (name.size() != name_size || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string number = name.substr(prefix.size(), static_cast<size_t>(digits));
    if (!AllDigits(number)) continue;
    std::error_code type_error;
    // A type query that fails answers false, so that entry counts as neither folder nor file and
    // is skipped.
    const bool is_folder = entries->is_directory(type_error);
    const bool is_file = entries->is_regular_file(type_error);
    if (want_folders ? !is_folder : !is_file) continue;
    // stoi drops the leading zeros, so folder 007 gives 7.
    numbers.push_back(std::stoi(number));
  }
  // Directory order is unspecified, hence the sort.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

std::string ZeroFilled(long long number, int width) {
  char buffer[32];
  // The star takes the width from the argument, so ZeroFilled(5, 3) is "005", while 1234 with
  // width 3 stays "1234" and is not cut.
  std::snprintf(buffer, sizeof(buffer), "%0*lld", width, number);
  return buffer;
}

std::string DataFolder(const std::string& home) { return home + "/data"; }

std::string DeviceFolder(const std::string& home, int device_id) {
  return DataFolder(home) + "/" + ZeroFilled(device_id, 3);
}

std::string MonthFolder(const std::string& home, int device_id, int year, int month) {
  return DeviceFolder(home, device_id) + "/" + ZeroFilled(year, 4) + "/" + ZeroFilled(month, 2);
}

std::vector<int> NumberedSubfolders(const std::string& folder, int digits) {
  return NumberedEntries(folder, "", digits, "", /*want_folders=*/true);
}

std::vector<int> NumberedFiles(const std::string& folder, const std::string& prefix, int digits,
                               const std::string& suffix) {
  return NumberedEntries(folder, prefix, digits, suffix, /*want_folders=*/false);
}

namespace {

void SkipBlanks(std::string_view& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  text.remove_prefix(at);
}

}  // namespace

bool TakeLeadingNumber(std::string_view& text, int64_t* number) {
  SkipBlanks(text);
  int64_t value = 0;
  size_t digits = 0;
  // For "  42," this gives 42 and leaves "," in the view.
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // It fails before a 19th digit is added, so the value stays below 10^18 and cannot overflow
    // int64_t.
    if (digits == 18) return false;
    value = value * 10 + (text[digits++] - '0');
  }
  if (digits == 0) return false;
  text.remove_prefix(digits);
  *number = value;
  return true;
}

bool TakeCharacter(std::string_view& text, char expected) {
  SkipBlanks(text);
  // Blanks are consumed even when the character then does not match.
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace data_paths

/*
 * Reads the device-type file line by line, splits each line at commas and appends one
 * CDeviceTypeEntry for each line with at least three fields. The folder is the program's own
 * unless a test has set an override. That override sits in one function-local static shared by
 * every list. Find then searches the loaded entries in file order by display name.
 */
#include "configure/device_type_list.h"

#include <climits>
#include <cstdint>
#include <fstream>
#include <utility>

#include "platform/system_facts.h"

namespace {

// Set by tests only, on the user-interface thread.
std::string& FolderOverride() {
  // A function-local static is created on first use, so no other static initialiser can see it
  // unset.
  static std::string folder;
  return folder;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, an optional sign, then digits up to the first other character; no
// digits give 0; values beyond int saturate.
int ParsePrecision(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + (text[pos] - '0');
    // The value stops at INT_MAX + 1, so the int64 never overflows on long digit runs and
    // "-2147483648" still negates to INT_MIN; e.g. "  -3x" gives -3, "abc" gives 0.
    if (value > int64_t{INT_MAX} + 1) value = int64_t{INT_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Reads one line up to LF; drops the CR of a CR LF ending.
bool ReadLine(std::istream& in, std::string& line) {
  std::getline(in, line);
  // A last line without LF sets eof, so its trailing CR is kept.
  const bool ended_by_line_feed = !in.eof() && !in.fail();
  if (ended_by_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
  return in.good();
}

}  // namespace

void CDeviceTypeList::LoadDeviceTypes(std::string_view file_name) {
  const std::string folder =
      FolderOverride().empty() ? platform::OwnProgramFolder() : FolderOverride();
  // Binary mode leaves CR bytes in the text on every platform; ReadLine removes them the same way
  // everywhere.
  std::ifstream in(folder + "/" + std::string(file_name), std::ios::in | std::ios::binary);
  std::string line;
  if (!ReadLine(in, line)) return;  // the header, or nothing at all
  bool more = true;
  while (more) {
    // The line is used even when ReadLine returns false, so a last line without LF still counts;
    // after a final LF the empty line has one field and is skipped.
    more = ReadLine(in, line);
    const std::vector<std::string> fields = SplitCommaFields(line);
    if (fields.size() < 3) continue;
    CDeviceTypeEntry entry;
    entry.value_type = fields[0];
    entry.units = fields[1];
    entry.control_string = fields[2];
    if (fields.size() > 3) entry.precision = ParsePrecision(fields[3]);
    if (fields.size() > 4) entry.display_name = fields[4];
    entries_.push_back(std::move(entry));
  }
}

// e.g. "a,,b" gives "a", "" and "b"; an empty line gives one empty field.
std::vector<std::string> CDeviceTypeList::SplitCommaFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t comma = line.find(','); comma != std::string_view::npos;
       comma = line.find(',', start)) {
    fields.emplace_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  fields.emplace_back(line.substr(start));
  return fields;
}

const CDeviceTypeEntry* CDeviceTypeList::Find(std::string_view display_name) const {
  for (const CDeviceTypeEntry& entry : entries_) {
    if (entry.display_name == display_name) return &entry;
  }
  return nullptr;
}

void CDeviceTypeList::SetProgramFolderForTesting(std::string folder) {
  FolderOverride() = std::move(folder);
}

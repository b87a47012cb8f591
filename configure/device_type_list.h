// The device types (products) that the device editor offers, read from deviceTypes.txt in
// the folder of the running program.
//
// File format: a header line, ignored whatever it holds; then one type per line, fields
// separated by commas with no quoting, escaping or trimming: value type, units, control
// string, precision (leading white space, optional sign, digits; anything else ends the
// number, no digits give 0), display name; further fields are ignored. A line with fewer
// than three fields makes no entry; three or four fields leave the missing ones empty
// (precision 0). Lines end with LF; a CR before the LF is dropped.
//
// A list belongs to one dialog on the user-interface thread.
#pragma once

#include <list>
#include <string>
#include <string_view>
#include <vector>

// One device type.
struct CDeviceTypeEntry {
  std::string display_name;
  std::string value_type;
  std::string units;
  std::string control_string;
  int precision = 0;
};

class CDeviceTypeList {
 public:
  // Appends the entries of `file_name` in the program's folder, in file order; the list is
  // not cleared first. The file is opened for reading only. A file that cannot be read adds
  // nothing; nothing is reported.
  void LoadDeviceTypes(std::string_view file_name);

  // The comma-separated fields of `line`: n commas make n + 1 fields, possibly empty.
  static std::vector<std::string> SplitCommaFields(std::string_view line);

  const std::list<CDeviceTypeEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The first entry, in file order, whose display name equals `display_name` exactly;
  // nullptr when there is none. Valid until the list changes.
  const CDeviceTypeEntry* Find(std::string_view display_name) const;

  // Makes LoadDeviceTypes look in `folder` instead of the program's folder; an empty text
  // restores the program's folder. Affects every list of the process.
  static void SetProgramFolderForTesting(std::string folder);

 private:
  std::list<CDeviceTypeEntry> entries_;
};

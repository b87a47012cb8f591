// The check of one sample day file and its checksum file, made before the service appends to
// a day file it did not write itself (before a device's first append after the start, and
// before an append to a day file that changed):
// - a .dat that ends in a partial line (a write cut short by a full disk or a crash) loses
//   that line, or gets its line end when only that is missing (CutTornLastLine), so the next
//   reading is not glued onto it;
// - a .crc that equals the checksum of the .dat without its last line (a crash between the
//   two writes), or that is missing, is rewritten;
// - any other mismatch is left as it is, and logged at level 1: it may be tampering, and the
//   checksum exists to show that.
// The caller holds the .dat file's platform::DataFileLock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

struct DayFileCheck {
  enum class Checksum {
    kMatches,   // the .crc was right
    kRepaired,  // the .crc was missing or one line behind, and is right now
    kBehind,    // the .crc was missing or one line behind, and could not be written
    kMismatch,  // left as it was
    kUnknown,   // the .crc could not be read
  };
  bool readable = false;  // the .dat could be read (false also when it is missing)
  Checksum checksum = Checksum::kUnknown;
  uint16_t crc = 0;               // CRC-16/KERMIT of the .dat as it is left (when readable)
  platform::FileVersion version;  // the .dat as it is left (when readable)
};

// Checks `dat_path` and `crc_path` as above and writes a daily-log line for each change or
// mismatch. A missing .dat gives readable false and changes nothing.
DayFileCheck CheckDayFile(const std::string& dat_path, const std::string& crc_path);

// The two bytes of a .crc file for `crc`, least significant first.
std::string ChecksumFileBytes(uint16_t crc);

// Writes `crc` into the checksum file: in place when the file exists, which needs no new disk
// space; otherwise the file is created through a temporary file, so that it never exists with
// fewer than its two bytes. False, with `failure` saying why, when neither could be done.
bool WriteChecksumFile(const std::string& crc_path, uint16_t crc, std::string* failure);

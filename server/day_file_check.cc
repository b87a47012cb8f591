/*
 * Repairs and verifies a sample day file against its two-byte checksum file. CheckDayFile first
 * lets CutTornLastLine deal with a partial last line, then reads the .dat together with its
 * version and computes CRC-16/KERMIT over the whole content. It compares the stored .crc with that
 * sum and with the sum of the content without its last line. The latter case, or a missing .crc,
 * is rewritten through WriteChecksumFile; any other mismatch is only logged.
 */
#include "server/day_file_check.h"

#include <string_view>

#include "server/crc16.h"
#include "server/sample.h"
#include "server/torn_line_cut.h"
#include "shared/daily_log.h"

namespace {

// The length of `content` up to and including its last LF.
size_t CompleteLinesLength(std::string_view content) {
  // For "a\nb\nc" this gives 4, leaving the unterminated "c" out.
  const size_t last_lf = content.rfind('\n');
  return last_lf == std::string_view::npos ? 0 : last_lf + 1;
}

// The length of `content` (complete lines only) without its last line.
size_t WithoutLastLine(std::string_view content) {
  // The final LF is dropped first, so that rfind finds the LF ending the line before: "a\nb\n"
  // gives 2, and a single line gives 0.
  if (content.empty()) return 0;
  return CompleteLinesLength(content.substr(0, content.size() - 1));
}

}  // namespace

std::string ChecksumFileBytes(uint16_t crc) {
  // Least significant byte first: 0x1234 is written as 0x34, then 0x12.
  return std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
}

bool WriteChecksumFile(const std::string& crc_path, uint16_t crc, std::string* failure) {
  platform::FileVersion version;
  switch (platform::GetFileVersion(crc_path, version)) {
    case platform::FileStatus::kFound:
      return platform::OverwriteFile(crc_path, ChecksumFileBytes(crc), failure);
    case platform::FileStatus::kMissing:
      if (platform::ReplaceFileAtomically(crc_path, ChecksumFileBytes(crc))) return true;
      *failure = "could not be created";
      return false;
    // A status that is neither found nor missing falls through to the failure text below.
    case platform::FileStatus::kFailed:
      break;
  }
  *failure = "not a file that can be written";
  return false;
}

DayFileCheck CheckDayFile(const std::string& dat_path, const std::string& crc_path) {
  DayFileCheck check;
  std::string content;
  // When the cut fails or the .dat is not found, the result keeps readable false and checksum
  // kUnknown.
  if (!CutTornLastLine(dat_path, CSample::IsWholeUnterminatedLine) ||
      platform::ReadFileWithVersion(dat_path, content, check.version) !=
          platform::FileStatus::kFound) {
    return check;
  }
  // Only a writer outside this process could have torn a new line meanwhile.
  if (!content.empty() && content.back() != '\n') return check;
  check.readable = true;
  // The CRC covers exactly the bytes read, so it belongs to the version returned with them.
  check.crc = Crc16Kermit(content);

  std::string stored;
  platform::FileVersion crc_version;
  const platform::FileStatus crc_status =
      platform::ReadFileWithVersion(crc_path, stored, crc_version);
  const std::string right = ChecksumFileBytes(check.crc);
  if (crc_status == platform::FileStatus::kFound && stored == right) {
    check.checksum = DayFileCheck::Checksum::kMatches;
    return check;
  }
  // For content "a\nb\n" this is the sum of "a\n", which a crash between appending "b\n" and
  // writing the .crc would leave behind.
  const bool one_line_behind =
      crc_status == platform::FileStatus::kFound &&
      stored == ChecksumFileBytes(
                    Crc16Kermit(std::string_view(content).substr(0, WithoutLastLine(content))));
  // Only these two cases are rewritten; a .crc that could not be read stays kUnknown and a
  // different one becomes kMismatch.
  if (crc_status == platform::FileStatus::kMissing || one_line_behind) {
    std::string failure;
    if (WriteChecksumFile(crc_path, check.crc, &failure)) {
      WriteLogLevel2("Rewrote the checksum file " + crc_path + " after an interrupted append");
      check.checksum = DayFileCheck::Checksum::kRepaired;
    } else {
      WriteLogLevel1("Failed to update the checksum file " + crc_path + ": " + failure);
      check.checksum = DayFileCheck::Checksum::kBehind;
    }
    return check;
  }
  // Reached with kFound only when the stored bytes match neither sum.
  if (crc_status == platform::FileStatus::kFound) {
    WriteLogLevel1("The checksum file " + crc_path + " does not match " + dat_path);
    check.checksum = DayFileCheck::Checksum::kMismatch;
  } else {
    WriteLogLevel1("Could not read the checksum file " + crc_path);
  }
  return check;
}

// The sample files: one text file per device and local calendar day,
//   <home>/data/<id>/<yyyy>/<mm>/<id>_<yyyy>_<mm>_<dd>.dat
// with a 2-byte CRC-16/KERMIT checksum file (.crc, least significant byte first) beside it.
// Paths are built on the home as CachedHomeDirectory gives it.
//
// Threads: AppendSample is called on the sampling thread; ReadSamples on monitor connection
// threads, several at once. Readers take no writer's lock: they read a day file while it grows,
// a bounded chunk at a time, and never see half a line or the bytes of an append cut short
// (platform::FileLineReader, which holds the file's slot lock only for a short look-up), so no
// reader holds up an append for longer than that, and neither an append nor a read fails
// because of the other. Nothing that a reader may have served is taken back: the
// only bytes ever cut off a day file are those of a short write and a last line that is not
// whole, which no reader serves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/sample.h"

// The .dat file of `device_id` for the local date of `time`.
std::string GetSampleFilePath(int64_t time, int device_id);

// The folder of `device_id` for the local month of `time`, no trailing separator.
std::string GetSampleDirectory(int64_t time, int device_id);

// The .crc file beside GetSampleFilePath(time, device_id).
std::string GetChecksumFilePath(int64_t time, int device_id);

// Appends `sample` as one line (two decimals) to its day file, creating the folders as needed,
// then writes the checksum of the whole day file into the .crc file in place. A day file is
// started empty, with its .crc of nothing (two zero bytes, created through a temporary file),
// before its first line: when either cannot be made, the reading is not stored and the empty
// day file is removed again, so no day file exists without its checksum. A day file that stays
// empty with its .crc when its first line then fails is left so. The append is whole or absent:
// the bytes of a short write are cut off again. Before an append to a day file that is not as
// the last append left it, the file is checked first (see day_file_check.h); otherwise the
// checksum runs on from the last append. True when the line was written and kept; false when
// not (then no checksum is written for it). A .crc that cannot be written after a line
// keeps its old content, goes on the pending list (RetryPendingChecksums) and still gives true.
// Each failure writes a level-1 line with the reason to the daily log. Called on the sampling
// thread.
bool AppendSample(const CSample& sample, int device_id);

// Checks the latest day file of `device_id` (the last date that has a .dat) as
// day_file_check.h describes, after removing the temporary .crc files that a crash left
// beside it; nothing happens when the device has none. Called on the sampling thread before
// the device's first append after the start.
void CheckLatestSampleFile(int device_id);

// Cuts a partial last line that a crash tore off the latest day file of `device_id`, or ends
// one that lacks only its line end (CutTornLastLine), reading only the file's tail, so that the
// next reading is not glued onto it; the checksum is left to CheckLatestSampleFile. Called while
// the service starts, before the servers open their ports and before the sampling thread runs.
void CutTornLastLineOfLatestSampleFile(int device_id);

// Writes the .crc files on the pending list, each with the checksum of its day file as the
// last append or check left it; a day file changed since is checked instead. Entries stay
// until their write succeeds. Returns how many are left. Called on the sampling thread after
// each pass over the devices and when it ends.
int RetryPendingChecksums();

// Calls `visit` with each reading of `device_id` with from <= time <= to, in date order and,
// within a day, in file order, until `visit` returns false. A negative `from` counts as 0; from
// later than to gives none. Missing or unreadable day files and malformed lines are skipped, and so
// is a last line without its LF that is not whole (CSample::IsWholeUnterminatedLine), in every day
// file; never fails as a whole. Only the years and months that have a folder are visited. The files
// are read in chunks of platform::FileLineReader::kChunkSize, so memory does not grow with their
// size. The units and calibration of the records are not read back (empty and 0). Safe from any
// thread.
void ForEachSample(int device_id, int64_t from, int64_t to,
                   const std::function<bool(const CSample&)>& visit);

// The readings that ForEachSample visits, as a list.
std::vector<CSample> ReadSamples(int device_id, int64_t from, int64_t to);

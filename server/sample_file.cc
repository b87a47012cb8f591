#include "server/sample_file.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "server/crc16.h"
#include "server/data_paths.h"
#include "server/day_file_check.h"
#include "server/torn_line_cut.h"
#include "shared/daily_log.h"
#include "shared/home_directory.h"

namespace {

using data_paths::ZeroFilled;

std::string MonthFolderOf(const std::string& home, int device_id, const platform::Date& date) {
  return data_paths::MonthFolder(home, device_id, date.year, date.month);
}

std::string DayFileStem(const std::string& home, int device_id, const platform::Date& date) {
  return MonthFolderOf(home, device_id, date) + "/" + ZeroFilled(device_id, 3) + "_" +
         ZeroFilled(date.year, 4) + "_" + ZeroFilled(date.month, 2) + "_" + ZeroFilled(date.day, 2);
}

std::string SampleFileOf(const std::string& home, int device_id, const platform::Date& date) {
  return DayFileStem(home, device_id, date) + ".dat";
}

std::string ChecksumFileOf(const std::string& home, int device_id, const platform::Date& date) {
  return DayFileStem(home, device_id, date) + ".crc";
}

int DaysInMonth(int year, int month) {
  const platform::Date next_month =
      month == 12 ? platform::Date{year + 1, 1, 1} : platform::Date{year, month + 1, 1};
  return platform::AddDays(next_month, -1).day;
}

// Calls `visit` with the readings of one day file with from <= time <= to; false when
// `visit` asked to stop.
bool VisitDayFile(const std::string& path, int64_t from, int64_t to,
                  platform::FileLineReader& reader,
                  const std::function<bool(const CSample&)>& visit) {
  CSample sample;
  bool go_on = true;
  using LineEnd = platform::FileLineReader::LineEnd;
  reader.ForEachLine(path, [&](std::string_view line, LineEnd end) {
    // Lines outside the range are passed over on their leading time alone.
    int64_t time = 0;
    if (CSample::LeadingTime(line, &time) && (time < from || time > to)) return true;
    // A last line without its line end may be what a crash left of a reading.
    if (end == LineEnd::kEndOfFile && !CSample::IsWholeUnterminatedLine(line)) return true;
    if (sample.ParseLine(line) && sample.GetTime() >= from && sample.GetTime() <= to) {
      go_on = visit(sample);
    }
    return go_on;
  });
  return go_on;
}

// Where the last append of a device left its current day file, so that the next append can
// run the checksum on instead of reading the whole file again.
struct DayFileState {
  std::string path;
  platform::FileVersion version;  // only device, inode and size are compared
  uint16_t crc = 0;
};

bool SameFile(const platform::FileVersion& a, const platform::FileVersion& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size;
}

// One entry per device (its latest day file), so the table never outgrows the device list.
class DayFileStates {
 public:
  // The state of `device_id`, when it describes `path`.
  std::optional<DayFileState> Find(int device_id, const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = states_.find(device_id);
    if (found == states_.end() || found->second.path != path) return std::nullopt;
    return found->second;
  }
  void Store(int device_id, DayFileState state) {
    const std::lock_guard<std::mutex> lock(mutex_);
    states_[device_id] = std::move(state);
  }
  void Forget(int device_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    states_.erase(device_id);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<int, DayFileState> states_;
};

DayFileStates& States() {
  // Never destroyed: the sampling thread may still append while the process ends.
  static auto* states = new DayFileStates;
  return *states;
}

// The day files whose .crc could not be brought in step, by .crc path, with the state the
// .crc must be written for. Short: an entry goes as soon as its .crc is written.
class PendingChecksums {
 public:
  void Add(const std::string& crc_path, DayFileState state) {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_[crc_path] = std::move(state);
  }
  void Remove(const std::string& crc_path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!pending_.empty()) pending_.erase(crc_path);
  }
  std::optional<DayFileState> Find(const std::string& crc_path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = pending_.find(crc_path);
    if (found == pending_.end()) return std::nullopt;
    return found->second;
  }
  // The .crc and .dat paths of every entry.
  std::vector<std::pair<std::string, std::string>> Paths() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, std::string>> paths;
    for (const auto& [crc_path, state] : pending_) paths.emplace_back(crc_path, state.path);
    return paths;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, DayFileState> pending_;
};

PendingChecksums& Pending() {
  // Never destroyed, like the states.
  static auto* pending = new PendingChecksums;
  return *pending;
}

// The state of a day file as the check leaves it; nullopt when the file cannot be read. A
// .crc the check could not write goes on the pending list.
std::optional<DayFileState> CheckedState(const std::string& dat_path, const std::string& crc_path) {
  const DayFileCheck check = CheckDayFile(dat_path, crc_path);
  if (!check.readable) return std::nullopt;
  DayFileState state{dat_path, check.version, check.crc};
  if (check.checksum == DayFileCheck::Checksum::kBehind) Pending().Add(crc_path, state);
  return state;
}

// Makes the empty day file and its checksum file (the CRC of nothing: two zero bytes) before a
// day's first line, so that no failure after the line is appended has to take it back. True
// with `state` set to the day file's; false, logged, when either cannot be made: then the day
// file, which holds nothing a reader could have served, is removed again.
bool StartDayFile(const std::string& dat_path, const std::string& crc_path,
                  std::optional<DayFileState>* state) {
  std::string failure;
  // Appending nothing creates the file and never shortens one.
  if (!platform::AppendToFile(dat_path, "", platform::FileAccess::kShared, &failure)) {
    WriteLogLevel1("Failed to append a sample to " + dat_path + ": " + failure);
    return false;
  }
  platform::FileVersion version;
  if (platform::GetFileVersion(dat_path, version) != platform::FileStatus::kFound) {
    WriteLogLevel1("Failed to append a sample to " + dat_path + ": it could not be read back");
    return false;
  }
  // Only a writer outside this process could have filled it meanwhile.
  if (version.size != 0) {
    *state = CheckedState(dat_path, crc_path);
    return true;
  }
  if (!WriteChecksumFile(crc_path, 0, &failure)) {
    WriteLogLevel1("Failed to create the checksum file " + crc_path + ": " + failure +
                   "; the reading was not stored");
    platform::FileVersion now;
    if (platform::GetFileVersion(dat_path, now) == platform::FileStatus::kFound && now.size == 0) {
      std::error_code error;
      std::filesystem::remove(dat_path, error);
    }
    return false;
  }
  Pending().Remove(crc_path);
  *state = DayFileState{dat_path, version, 0};
  return true;
}

// The state of `dat_path` just before an append: the one the last append left when the file
// is still as it left it, else the file's as checked now. A missing file starts empty.
std::optional<DayFileState> StateBeforeAppend(int device_id, const std::string& dat_path,
                                              const std::string& crc_path) {
  platform::FileVersion now;
  switch (platform::GetFileVersion(dat_path, now)) {
    case platform::FileStatus::kMissing:
      return DayFileState{dat_path, platform::FileVersion{}, 0};
    case platform::FileStatus::kFailed:
      return std::nullopt;
    case platform::FileStatus::kFound:
      break;
  }
  std::optional<DayFileState> known = States().Find(device_id, dat_path);
  if (known && SameFile(known->version, now)) return known;
  return CheckedState(dat_path, crc_path);
}

// The state after `line` was appended to a file in state `before` (nullopt: unknown): run
// on when the file grew by exactly the line, else read from the whole file.
std::optional<DayFileState> StateAfterAppend(const std::optional<DayFileState>& before,
                                             const std::string& dat_path, std::string_view line) {
  platform::FileVersion after;
  if (before && platform::GetFileVersion(dat_path, after) == platform::FileStatus::kFound &&
      (before->version.inode == 0 ||
       (after.device == before->version.device && after.inode == before->version.inode)) &&
      after.size == before->version.size + static_cast<int64_t>(line.size())) {
    return DayFileState{dat_path, after, Crc16KermitUpdate(before->crc, line)};
  }
  std::string content;
  if (platform::ReadFileWithVersion(dat_path, content, after) != platform::FileStatus::kFound) {
    return std::nullopt;
  }
  // A checksum is only ever written for a file of complete lines.
  if (!content.empty() && content.back() != '\n') return std::nullopt;
  return DayFileState{dat_path, after, Crc16Kermit(content)};
}

// The latest date that has a .dat file of `device_id`; false when there is none.
bool LatestSampleDate(const std::string& home, int device_id, platform::Date* latest) {
  const std::string device_folder = data_paths::DeviceFolder(home, device_id);
  const std::vector<int> years = data_paths::NumberedSubfolders(device_folder, 4);
  for (auto year = years.rbegin(); year != years.rend(); ++year) {
    const std::string year_folder = device_folder + "/" + ZeroFilled(*year, 4);
    const std::vector<int> months = data_paths::NumberedSubfolders(year_folder, 2);
    for (auto month = months.rbegin(); month != months.rend(); ++month) {
      if (*month < 1 || *month > 12) continue;
      for (int day = DaysInMonth(*year, *month); day >= 1; --day) {
        const platform::Date date{*year, *month, day};
        platform::FileVersion version;
        if (platform::GetFileVersion(SampleFileOf(home, device_id, date), version) ==
            platform::FileStatus::kFound) {
          *latest = date;
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

std::string GetSampleFilePath(int64_t time, int device_id) {
  return SampleFileOf(CachedHomeDirectory(), device_id, platform::LocalDate(time));
}

std::string GetSampleDirectory(int64_t time, int device_id) {
  return MonthFolderOf(CachedHomeDirectory(), device_id, platform::LocalDate(time));
}

std::string GetChecksumFilePath(int64_t time, int device_id) {
  return ChecksumFileOf(CachedHomeDirectory(), device_id, platform::LocalDate(time));
}

bool AppendSample(const CSample& sample, int device_id) {
  const std::string home = CachedHomeDirectory();
  const platform::Date date = platform::LocalDate(sample.GetTime());
  const std::string dat_path = SampleFileOf(home, device_id, date);
  // Without a home the path would land in /data of the root file system.
  if (home.empty()) {
    WriteLogLevel1("Failed to append a sample to " + dat_path + ": no home folder");
    return false;
  }
  // A folder that cannot be made shows up as a failed append below.
  platform::CreateFolderChain(MonthFolderOf(home, device_id, date));

  const std::string line = sample.FormatLine(2);
  const std::string crc_path = ChecksumFileOf(home, device_id, date);
  const std::lock_guard<std::mutex> lock(platform::DataFileLock(dat_path));
  std::optional<DayFileState> before = StateBeforeAppend(device_id, dat_path, crc_path);
  if (before && before->version.size == 0 && !StartDayFile(dat_path, crc_path, &before)) {
    States().Forget(device_id);
    return false;
  }
  std::string failure;
  if (!platform::AppendToFile(dat_path, line, platform::FileAccess::kShared, &failure)) {
    WriteLogLevel1("Failed to append a sample to " + dat_path + ": " + failure);
    if (before) {
      States().Store(device_id, *before);
    } else {
      States().Forget(device_id);
    }
    return false;
  }
  const std::optional<DayFileState> after = StateAfterAppend(before, dat_path, line);
  if (!after) {
    States().Forget(device_id);
    WriteLogLevel1("Failed to update the checksum file " + crc_path +
                   ": the day file could not be read back");
    return true;
  }
  if (WriteChecksumFile(crc_path, after->crc, &failure)) {
    States().Store(device_id, *after);
    Pending().Remove(crc_path);
    return true;
  }
  States().Store(device_id, *after);
  Pending().Add(crc_path, *after);
  WriteLogLevel1("Failed to update the checksum file " + crc_path + ": " + failure);
  return true;
}

void CheckLatestSampleFile(int device_id) {
  const std::string home = CachedHomeDirectory();
  platform::Date latest;
  if (home.empty() || !LatestSampleDate(home, device_id, &latest)) return;
  const std::string dat_path = SampleFileOf(home, device_id, latest);
  const std::string crc_path = ChecksumFileOf(home, device_id, latest);
  const std::lock_guard<std::mutex> lock(platform::DataFileLock(dat_path));
  // Only the start of a day file makes a temporary .crc; a crash may have left it.
  if (platform::RemoveLeftoverTemporaryFiles(crc_path) > 0) {
    WriteLogLevel2("Removed the temporary files of " + crc_path +
                   " that an interrupted append left");
  }
  const std::optional<DayFileState> state = CheckedState(dat_path, crc_path);
  if (state) States().Store(device_id, *state);
}

void CutTornLastLineOfLatestSampleFile(int device_id) {
  const std::string home = CachedHomeDirectory();
  platform::Date latest;
  if (home.empty() || !LatestSampleDate(home, device_id, &latest)) return;
  CutTornLastLine(SampleFileOf(home, device_id, latest), CSample::IsWholeUnterminatedLine);
}

int RetryPendingChecksums() {
  int left = 0;
  for (const auto& [crc_path, dat_path] : Pending().Paths()) {
    // Under the day file's lock an append cannot change the entry meanwhile.
    const std::lock_guard<std::mutex> lock(platform::DataFileLock(dat_path));
    const std::optional<DayFileState> state = Pending().Find(crc_path);
    if (!state) continue;
    platform::FileVersion now;
    const platform::FileStatus status = platform::GetFileVersion(dat_path, now);
    std::string failure;
    if (status == platform::FileStatus::kFailed ||
        (status == platform::FileStatus::kFound && SameFile(now, state->version) &&
         !WriteChecksumFile(crc_path, state->crc, &failure))) {
      ++left;
      continue;
    }
    Pending().Remove(crc_path);
    if (status == platform::FileStatus::kMissing) continue;
    if (SameFile(now, state->version)) {
      WriteLogLevel1("Updated the checksum file " + crc_path + " after an earlier failure");
    } else {
      // Changed by someone else since: the check decides, as before any append.
      CheckedState(dat_path, crc_path);
    }
  }
  return left;
}

void ForEachSample(int device_id, int64_t from, int64_t to,
                   const std::function<bool(const CSample&)>& visit) {
  from = std::max<int64_t>(from, 0);
  if (from > to) return;
  const std::string home = CachedHomeDirectory();
  if (home.empty()) return;

  const platform::Date first = platform::LocalDate(from);
  const platform::Date last = platform::LocalDate(to);
  platform::FileLineReader reader;
  // A short range tries its day files directly; a long one lists the folders that exist, so
  // that a range of decades does not try every day of them.
  constexpr int64_t kDirectRange = 62 * 86400;
  if (to - from <= kDirectRange) {
    for (platform::Date date = first; !(last < date); date = platform::AddDays(date, 1)) {
      if (!VisitDayFile(SampleFileOf(home, device_id, date), from, to, reader, visit)) return;
    }
    return;
  }
  const std::string device_folder = data_paths::DeviceFolder(home, device_id);
  for (int year : data_paths::NumberedSubfolders(device_folder, 4)) {
    if (year < first.year || year > last.year) continue;
    const std::string year_folder = device_folder + "/" + ZeroFilled(year, 4);
    for (int month : data_paths::NumberedSubfolders(year_folder, 2)) {
      const platform::Date month_start{year, month, 1};
      const platform::Date month_end{year, month, DaysInMonth(year, month)};
      if (month < 1 || month > 12 || month_end < first || month_start > last) continue;
      const int first_day = month_start < first ? first.day : 1;
      const int last_day = month_end > last ? last.day : month_end.day;
      for (int day = first_day; day <= last_day; ++day) {
        if (!VisitDayFile(SampleFileOf(home, device_id, platform::Date{year, month, day}), from, to,
                          reader, visit)) {
          return;
        }
      }
    }
  }
}

std::vector<CSample> ReadSamples(int device_id, int64_t from, int64_t to) {
  std::vector<CSample> samples;
  ForEachSample(device_id, from, to, [&](const CSample& sample) {
    samples.push_back(sample);
    return true;
  });
  return samples;
}

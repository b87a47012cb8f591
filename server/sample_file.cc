#include "server/sample_file.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "server/crc16.h"
#include "server/data_paths.h"
#include "shared/daily_log.h"
#include "shared/home_directory.h"

namespace {

using data_paths::ZeroFilled;

std::string MonthFolderOf(const std::string& home, int device_id, const platform::Date& date) {
  return data_paths::MonthFolder(home, device_id, date.year, date.month);
}

std::string DayFileStem(const std::string& home, int device_id, const platform::Date& date) {
  return MonthFolderOf(home, device_id, date) + "/" + ZeroFilled(device_id, 3) + "_" +
         ZeroFilled(date.year, 4) + "_" + ZeroFilled(date.month, 2) + "_" +
         ZeroFilled(date.day, 2);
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

// Appends the readings of one day file with from <= time <= to to `out`.
void ReadDayFileInto(const std::string& path, int64_t from, int64_t to,
                     std::vector<CSample>& out) {
  std::string content;
  {
    std::shared_lock<std::shared_mutex> lock(platform::DataFileLock(path));
    if (!platform::ReadWholeFile(path, content)) return;
  }
  // Room for about one reading per 30 bytes, growing geometrically so that a year of day
  // files is not copied over and over.
  const size_t expected = out.size() + content.size() / 30;
  if (expected > out.capacity()) out.reserve(std::max(expected, 2 * out.capacity()));
  CSample sample;
  data_paths::ForEachLine(content, [&](std::string_view line) {
    if (sample.ParseLine(line) && sample.GetTime() >= from && sample.GetTime() <= to) {
      out.push_back(sample);
    }
  });
}

}  // namespace

std::string GetSampleFilePath(int64_t time, int device_id) {
  return SampleFileOf(GetHomeDirectory(), device_id, platform::LocalDate(time));
}

std::string GetSampleDirectory(int64_t time, int device_id) {
  return MonthFolderOf(GetHomeDirectory(), device_id, platform::LocalDate(time));
}

std::string GetChecksumFilePath(int64_t time, int device_id) {
  return ChecksumFileOf(GetHomeDirectory(), device_id, platform::LocalDate(time));
}

bool AppendSample(const CSample& sample, int device_id) {
  const std::string home = GetHomeDirectory();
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
  std::unique_lock<std::shared_mutex> lock(platform::DataFileLock(dat_path));
  if (!platform::AppendToFile(dat_path, line)) {
    WriteLogLevel1("Failed to append a sample to " + dat_path);
    return false;
  }
  const std::string crc_path = ChecksumFileOf(home, device_id, date);
  std::string content;
  bool checksum_written = false;
  if (platform::ReadWholeFile(dat_path, content)) {
    const uint16_t crc = Crc16Kermit(content);
    const char bytes[2] = {static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
    checksum_written = platform::ReplaceFileAtomically(crc_path, std::string_view(bytes, 2));
  }
  if (!checksum_written) WriteLogLevel1("Failed to update the checksum file " + crc_path);
  return true;
}

std::vector<CSample> ReadSamples(int device_id, int64_t from, int64_t to) {
  std::vector<CSample> samples;
  from = std::max<int64_t>(from, 0);
  if (from > to) return samples;
  const std::string home = GetHomeDirectory();
  if (home.empty()) return samples;

  const platform::Date first = platform::LocalDate(from);
  const platform::Date last = platform::LocalDate(to);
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
        ReadDayFileInto(SampleFileOf(home, device_id, platform::Date{year, month, day}), from, to,
                        samples);
      }
    }
  }
  return samples;
}

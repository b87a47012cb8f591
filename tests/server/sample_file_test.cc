#include "server/sample_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "server/crc16.h"
#include "tests/fixtures/temp_home.h"
#include "tests/fixtures/local_seconds.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

CSample Reading(int64_t time, float value) {
  CSample sample;
  sample.Set(value, time, "Celsius", 0.0f);
  return sample;
}

std::string Line(int64_t time, float value) { return Reading(time, value).FormatLine(2); }

std::vector<int64_t> Times(const std::vector<CSample>& samples) {
  std::vector<int64_t> times;
  for (const CSample& sample : samples) times.push_back(sample.GetTime());
  return times;
}

std::string ChecksumBytes(const std::string& content) {
  const uint16_t crc = Crc16Kermit(content);
  return std::string{static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
}

class SampleFileTest : public ::testing::Test {
 protected:
  testing_support::TempHome home_;
};

TEST_F(SampleFileTest, PathsFollowDeviceAndLocalDate) {
  const int64_t june_13 = LocalSeconds(2022, 6, 13);
  const std::string data = home_.data();
  EXPECT_EQ(GetSampleFilePath(june_13, 7), data + "/007/2022/06/007_2022_06_13.dat");
  EXPECT_EQ(GetChecksumFilePath(june_13, 7), data + "/007/2022/06/007_2022_06_13.crc");
  EXPECT_EQ(GetSampleDirectory(june_13, 7), data + "/007/2022/06");
  EXPECT_EQ(GetSampleFilePath(june_13, 1234), data + "/1234/2022/06/1234_2022_06_13.dat");
  EXPECT_EQ(GetSampleFilePath(LocalSeconds(2022, 1, 2), 42),
            data + "/042/2022/01/042_2022_01_02.dat");
  // 00:30 local belongs to the day that has just begun.
  EXPECT_EQ(GetSampleFilePath(LocalSeconds(2022, 6, 14, 0, 30), 7),
            data + "/007/2022/06/007_2022_06_14.dat");
}

TEST_F(SampleFileTest, FirstAppendCreatesFoldersFileAndChecksum) {
  const int64_t time = LocalSeconds(2022, 6, 13, 8, 15);
  ASSERT_FALSE(fs::exists(home_.data() + "/007"));
  ASSERT_TRUE(AppendSample(Reading(time, 4.5f), 7));
  const std::string dat = ReadTextFile(GetSampleFilePath(time, 7));
  EXPECT_EQ(dat, Line(time, 4.5f));
  const std::string crc = ReadTextFile(GetChecksumFilePath(time, 7));
  ASSERT_EQ(crc.size(), 2u);
  EXPECT_EQ(crc, ChecksumBytes(dat));

  // The checksum always covers the whole file after the latest append.
  ASSERT_TRUE(AppendSample(Reading(time + 60, -18.25f), 7));
  const std::string both = ReadTextFile(GetSampleFilePath(time, 7));
  EXPECT_EQ(both, Line(time, 4.5f) + Line(time + 60, -18.25f));
  EXPECT_EQ(ReadTextFile(GetChecksumFilePath(time, 7)), ChecksumBytes(both));
  EXPECT_TRUE(home_.ReadAllLogs().empty());
}

TEST_F(SampleFileTest, LastSecondOfAMonthAndTheNextGoToTheirOwnDays) {
  const int64_t last_second = LocalSeconds(2022, 6, 30, 23, 59, 59);
  ASSERT_TRUE(AppendSample(Reading(last_second, 1.0f), 3));
  ASSERT_TRUE(AppendSample(Reading(last_second + 1, 2.0f), 3));
  EXPECT_EQ(ReadTextFile(home_.data() + "/003/2022/06/003_2022_06_30.dat"),
            Line(last_second, 1.0f));
  EXPECT_EQ(ReadTextFile(home_.data() + "/003/2022/07/003_2022_07_01.dat"),
            Line(last_second + 1, 2.0f));
  EXPECT_EQ(Times(ReadSamples(3, last_second, last_second + 1)),
            (std::vector<int64_t>{last_second, last_second + 1}));
}

TEST_F(SampleFileTest, ReadSamplesBoundsAreInclusive) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(AppendSample(Reading(t + 60 * i, float(i)), 7));
  struct Case {
    int64_t from;
    int64_t to;
    std::vector<int64_t> times;
  };
  const Case cases[] = {
      {t + 60, t + 60, {t + 60}},
      {t + 61, t + 61, {}},
      {t + 60, t + 180, {t + 60, t + 120, t + 180}},
      {t + 59, t + 181, {t + 60, t + 120, t + 180}},
      {t + 180, t + 60, {}},  // from later than to
      {INT32_MIN, INT32_MAX, {t, t + 60, t + 120, t + 180, t + 240}},
      {-1, t, {t}},  // negative from counts as 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Times(ReadSamples(7, c.from, c.to)), c.times) << c.from << ".." << c.to;
  }
  EXPECT_TRUE(ReadSamples(8, INT32_MIN, INT32_MAX).empty());  // another device
}

TEST_F(SampleFileTest, ReadSamplesCrossesDaysMonthsAndYearsInDateOrder) {
  const std::vector<int64_t> times = {
      LocalSeconds(2021, 12, 31, 23, 59), LocalSeconds(2022, 1, 1, 0, 1),
      LocalSeconds(2022, 1, 1, 12),       LocalSeconds(2022, 2, 28, 23, 0),
      LocalSeconds(2022, 3, 1, 1, 0),     LocalSeconds(2023, 6, 1)};
  for (int64_t time : times) ASSERT_TRUE(AppendSample(Reading(time, 1.0f), 11));
  // An older reading appended later to a day file keeps its place in the file.
  ASSERT_TRUE(AppendSample(Reading(LocalSeconds(2022, 1, 1, 6), 1.0f), 11));

  EXPECT_EQ(Times(ReadSamples(11, LocalSeconds(2021, 12, 31), LocalSeconds(2022, 3, 1, 2))),
            (std::vector<int64_t>{times[0], times[1], times[2], LocalSeconds(2022, 1, 1, 6),
                                  times[3], times[4]}));
  EXPECT_EQ(
      Times(ReadSamples(11, LocalSeconds(2022, 1, 1, 0, 2), LocalSeconds(2022, 2, 28, 23, 0))),
      (std::vector<int64_t>{times[2], LocalSeconds(2022, 1, 1, 6), times[3]}));
  EXPECT_EQ(Times(ReadSamples(11, LocalSeconds(2022, 3, 2), LocalSeconds(2024, 1, 1))),
            (std::vector<int64_t>{times[5]}));
}

TEST_F(SampleFileTest, ReadSamplesSkipsDamagedLinesAndReadsAnUnterminatedLastLine) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  const std::string path = GetSampleFilePath(t, 7);
  WriteTextFile(path, Line(t, 1.0f) + "1655\x01\x02garbage\r\n" + "\r\n" +
                          "99999999999   +2.00 C +0.00\r\n" + Line(t + 60, 2.0f) + "   " +
                          std::to_string(t + 120) + "   +3.00 C +0.00");
  // Stray names in the folders are not taken for years or months.
  fs::create_directories(home_.data() + "/007/20x2/06");
  fs::create_directories(home_.data() + "/007/2022/6");
  WriteTextFile(home_.data() + "/007/2022/07", "not a folder");

  const std::vector<CSample> samples = ReadSamples(7, t - 3600, t + 3600);
  EXPECT_EQ(Times(samples), (std::vector<int64_t>{t, t + 60, t + 120}));
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[2].GetValue(), 3.0f);
}

TEST_F(SampleFileTest, AppendThatCannotWriteFailsAndIsLogged) {
  // A file where the device folder should be: no folder, no append.
  WriteTextFile(home_.data() + "/009", "in the way");
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  EXPECT_FALSE(AppendSample(Reading(t, 1.0f), 9));
  EXPECT_FALSE(fs::exists(GetChecksumFilePath(t, 9)));
  const std::string logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:"), std::string::npos) << logs;
  EXPECT_NE(logs.find("009_2022_06_13.dat"), std::string::npos) << logs;
}

TEST_F(SampleFileTest, ChecksumThatCannotBeWrittenKeepsTheLineAndIsLogged) {
  const int64_t t = LocalSeconds(2022, 6, 13, 10);
  // A folder in place of the checksum file: the rename over it fails.
  fs::create_directories(GetChecksumFilePath(t, 7));
  EXPECT_TRUE(AppendSample(Reading(t, 1.0f), 7));
  EXPECT_EQ(ReadTextFile(GetSampleFilePath(t, 7)), Line(t, 1.0f));
  EXPECT_TRUE(fs::is_directory(GetChecksumFilePath(t, 7)));
  const std::string logs = home_.ReadAllLogs();
  EXPECT_NE(logs.find("level 1:"), std::string::npos) << logs;
  EXPECT_NE(logs.find("007_2022_06_13.crc"), std::string::npos) << logs;
}

TEST_F(SampleFileTest, ReadersDuringAppendsSeeWholeLinesOnly) {
  const int64_t t0 = LocalSeconds(2022, 6, 13, 1);
  constexpr int kReadings = 2000;
  // Every value has all its digits significant, so a cut line reads as a wrong value.
  auto value_of = [](int i) { return 100.0f + static_cast<float>(i % 900) + 0.25f; };
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      size_t seen = 0;
      while (!done.load() || reads.load() < 10) {
        const std::vector<CSample> samples = ReadSamples(5, t0, t0 + kReadings);
        reads.fetch_add(1);
        if (samples.size() < seen) failures.fetch_add(1);
        seen = samples.size();
        for (size_t i = 0; i < samples.size(); ++i) {
          if (samples[i].GetTime() != t0 + static_cast<int64_t>(i) ||
              samples[i].GetValue() != value_of(static_cast<int>(i))) {
            failures.fetch_add(1);
            break;
          }
        }
      }
    });
  }
  int failed_appends = 0;
  for (int i = 0; i < kReadings; ++i) {
    if (!AppendSample(Reading(t0 + i, value_of(i)), 5)) ++failed_appends;
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(failed_appends, 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ReadSamples(5, t0, t0 + kReadings).size(), static_cast<size_t>(kReadings));
  EXPECT_EQ(ReadTextFile(GetChecksumFilePath(t0, 5)),
            ChecksumBytes(ReadTextFile(GetSampleFilePath(t0, 5))));
}

}  // namespace

/*
 * Tests the daily log writers against a temporary home whose registry names its logs folder, with
 * the time zone and clock pinned so that every stamp and file name can be predicted. Each test
 * calls WriteLogLevel1/2/3 and then reads the files under the logs folder back. It checks the
 * stamp, the level tag and the CR LF line end, and which day's file a line lands in. It also
 * checks that a line is dropped when there is no logs folder or no home. The last tests check that
 * the home and the zone are looked up again for each line, and that threads or a forked process
 * writing at once leave only whole lines.
 */
#include "shared/daily_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "tests/fixtures/temp_home.h"
#include "tests/platform/platform_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::TempHome;
using testing_support::WriteTextFile;

// Seconds since the Unix epoch for the instant the fixture freezes the clock at. In UTC this
// stamps "2022-06-13 14:05:09" and selects log_2022_06_13.log.
constexpr int64_t kJune13At140509Utc = 1655129109;

using platform_fixture::ScopedTimeZone;

// Every file under `folder`, recursively, as paths relative to it.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  // Because the iterator is built with an error_code, a folder that cannot be opened gives an
  // empty list instead of throwing.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    files.push_back(fs::relative(entry.path(), folder).string());
  }
  // Sorting makes the comparison independent of the order in which the directory walk returns
  // entries.
  std::sort(files.begin(), files.end());
  return files;
}

// A temporary home in UTC with the clock stopped at 2022-06-13 14:05:09.
class DailyLogTest : public testing::Test {
 protected:
  std::string LogFile(const char* name) const { return machine_.logs() + "/" + name; }

  // Members are built in declaration order, so the UTC zone and the fake clock are in force before
  // the home exists. They are undone only after the home is torn down.
  ScopedTimeZone utc_{"UTC"};
  platform::FakeClock clock_{kJune13At140509Utc};
  // Points the logging code at clock_, so that Advance and Set in a test move the stamps.
  platform::ScopedClockForTesting use_clock_{clock_};
  TempHome machine_;
};

TEST_F(DailyLogTest, WritesStampTagAndMessageWithCrLfIntoTheFileOfTheDay) {
  WriteLogLevel1("Starting service");
  EXPECT_EQ(FilesUnder(machine_.logs()), std::vector<std::string>{"log_2022_06_13.log"});
  EXPECT_EQ(ReadTextFile(LogFile("log_2022_06_13.log")),
            "2022-06-13 14:05:09 level 1:Starting service\r\n");

  // One second later, the second line is appended to the same file with its own stamp rather than
  // replacing the first.
  clock_.Advance(1);
  WriteLogLevel1("second line");
  EXPECT_EQ(ReadTextFile(LogFile("log_2022_06_13.log")),
            "2022-06-13 14:05:09 level 1:Starting service\r\n"
            "2022-06-13 14:05:10 level 1:second line\r\n");
}

TEST_F(DailyLogTest, TheLevelsDifferOnlyInTheirTag) {
  // The blanks at both ends survive, so the writer adds nothing between the tag's colon and the
  // message. With the clock still, all three lines share one stamp and one file.
  WriteLogLevel1(" same message ");
  WriteLogLevel2(" same message ");
  WriteLogLevel3(" same message ");
  EXPECT_EQ(machine_.ReadAllLogs(),
            "2022-06-13 14:05:09 level 1: same message \r\n"
            "2022-06-13 14:05:09 level 2: same message \r\n"
            "2022-06-13 14:05:09 level 3: same message \r\n");
}

TEST_F(DailyLogTest, LineEndsInsideTheMessageAreStoredAsTextModeWouldStoreThem) {
  struct Case {
    std::string message;
    std::string stored;
  };
  // Each LF in a message is stored as CR LF while an existing CR is kept, so "a\r\nb" becomes
  // "a\r\r\nb". An empty message still gets its stamp, tag and line end.
  const Case cases[] = {
      {"", "2022-06-13 14:05:09 level 3:\r\n"},
      {"a\nb", "2022-06-13 14:05:09 level 3:a\r\nb\r\n"},
      {"ends in LF\n", "2022-06-13 14:05:09 level 3:ends in LF\r\n\r\n"},
      {"a\r\nb", "2022-06-13 14:05:09 level 3:a\r\r\nb\r\n"},
      {"\n\nx\r", "2022-06-13 14:05:09 level 3:\r\n\r\nx\r\r\n"},
      {std::string("nul\0inside", 10),
       std::string("2022-06-13 14:05:09 level 3:nul\0inside\r\n", 40)},
  };
  for (const Case& c : cases) {
    // Removing the file first makes each read-back hold only the current case's line.
    fs::remove(LogFile("log_2022_06_13.log"));
    WriteLogLevel3(c.message);
    EXPECT_EQ(ReadTextFile(LogFile("log_2022_06_13.log")), c.stored);
  }
}

TEST_F(DailyLogTest, LinesEitherSideOfLocalMidnightGoToTheFilesOfTheirStamps) {
  ScopedTimeZone berlin("Europe/Berlin");
  // Berlin is two hours ahead of UTC in June, so 23:59:59 local is 21:59:59 UTC. Both seconds are
  // still 13 June in UTC, and only the local date decides the file.
  const int64_t last_second = platform::FromLocalTime(platform::LocalTime{2022, 6, 13, 23, 59, 59});
  clock_.Set(last_second);
  WriteLogLevel1("before midnight");
  clock_.Set(last_second + 1);
  WriteLogLevel2("after midnight");

  EXPECT_EQ(FilesUnder(machine_.logs()),
            (std::vector<std::string>{"log_2022_06_13.log", "log_2022_06_14.log"}));
  EXPECT_EQ(ReadTextFile(LogFile("log_2022_06_13.log")),
            "2022-06-13 23:59:59 level 1:before midnight\r\n");
  EXPECT_EQ(ReadTextFile(LogFile("log_2022_06_14.log")),
            "2022-06-14 00:00:00 level 2:after midnight\r\n");
}

TEST_F(DailyLogTest, TheHomeIsLookedUpForEveryLine) {
  // The second home is built after the fixture's, and the line lands only under it. The writer
  // follows whichever home the registry names when the line is written.
  TempHome other;
  WriteLogLevel1("to the second home");
  EXPECT_EQ(other.ReadAllLogs(), "2022-06-13 14:05:09 level 1:to the second home\r\n");
  EXPECT_EQ(machine_.ReadAllLogs(), "");
}

TEST_F(DailyLogTest, ARewrittenRegistryAndAChangedTimeZoneTakeEffectAtTheNextLine) {
  // A registry this old is one whose home the writer may keep between lines.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  WriteLogLevel1("first");
  // Both lines still go to the original home.
  WriteLogLevel1("kept");

  // Another home of the same length, in the same registry file.
  const std::string other_home = machine_.home().substr(0, machine_.home().size() - 1) + "X";
  ASSERT_NE(other_home, machine_.home());
  fs::create_directories(other_home + "/logs");
  const std::string registry = machine_.registry_root() + "/hklm.ini";
  std::string text = ReadTextFile(registry);
  const size_t at = text.find(machine_.home());
  ASSERT_NE(at, std::string::npos);
  text.replace(at, machine_.home().size(), other_home);
  WriteTextFile(registry, text);
  // The registry files are looked at again at least every millisecond.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // This line reaches other_home, which shows the rewritten registry was read before writing.
  WriteLogLevel1("moved");
  {
    ScopedTimeZone berlin("Europe/Berlin");
    // The same frozen instant reads 16:05:09 in Berlin summer time, and it still falls on the
    // 13th, so it shares the file.
    WriteLogLevel1("same second, other zone");
  }
  // Back in UTC once the scope ends, so the stamp returns to 14:05:09.
  WriteLogLevel1("back");

  EXPECT_EQ(ReadTextFile(LogFile("log_2022_06_13.log")),
            "2022-06-13 14:05:09 level 1:first\r\n"
            "2022-06-13 14:05:09 level 1:kept\r\n");
  EXPECT_EQ(ReadTextFile(other_home + "/logs/log_2022_06_13.log"),
            "2022-06-13 14:05:09 level 1:moved\r\n"
            "2022-06-13 16:05:09 level 1:same second, other zone\r\n"
            "2022-06-13 14:05:09 level 1:back\r\n");
  // The test created other_home itself, beside the fixture's home, so it removes it here.
  fs::remove_all(other_home);
}

TEST(DailyLog, AMissingLogsFolderDropsTheLineAndCreatesNothing) {
  TempHome machine(TempHome::Options{.create_logs = false});
  // Snapshot of every file under the root, so that any file or folder the writers create would
  // show up as a difference.
  const std::vector<std::string> before = FilesUnder(machine.root());
  WriteLogLevel1("lost");
  WriteLogLevel3("lost");
  EXPECT_EQ(FilesUnder(machine.root()), before);
  EXPECT_FALSE(fs::exists(machine.logs()));
}

TEST(DailyLog, WithoutAHomeTheLineIsDropped) {
  const bool root_logs_existed = fs::exists("/logs");
  // The three cases are no registry file, the key with an empty HALVORINEHOME, and the key without
  // that value.
  for (const char* registry : {"", "[SOFTWARE\\Quillfen Controls]\r\nHALVORINEHOME=\r\n",
                               "[SOFTWARE\\Quillfen Controls]\r\nOther=1\r\n"}) {
    TempHome machine(TempHome::Options{.write_registry = false});
    // The empty entry leaves no registry file at all.
    if (*registry != '\0') WriteTextFile(machine.registry_root() + "/hklm.ini", registry);
    // A relative "logs" beside the working folder must not catch the line either.
    const fs::path saved_cwd = fs::current_path();
    // With the working folder at the root and a logs folder there, a writer that used a relative
    // "logs" path for an empty home would be caught.
    fs::current_path(machine.root());
    fs::create_directories(machine.root() + "/logs");
    WriteLogLevel1("nowhere to go");
    fs::current_path(saved_cwd);
    EXPECT_EQ(machine.ReadAllLogs(), "");
    EXPECT_TRUE(fs::is_empty(machine.root() + "/logs"));
  }
  // An empty home joined with "/logs" would point at the filesystem root, so the test checks that
  // nothing appeared or vanished there.
  EXPECT_EQ(fs::exists("/logs"), root_logs_existed);
}

// Checks that `text` is made of whole lines "<stamp> level 3:<writer>:<n>:<padding>" and
// returns how many lines each writer left.
std::map<std::string, int> CountWholeLines(const std::string& text) {
  std::map<std::string, int> counts;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
    EXPECT_EQ(line.rfind("2022-06-13 14:05:09 level 3:", 0), 0u) << line;
    // 28 is the length of "2022-06-13 14:05:09 level 3:" (19 for the stamp plus 9 for the tag).
    // Taking size minus 29 also drops the trailing CR.
    const std::string body = line.substr(28, line.size() - 29);
    const size_t colon = body.find(':');
    const size_t second = body.find(':', colon + 1);
    EXPECT_NE(second, std::string::npos) << line;
    if (second == std::string::npos) continue;
    const int number = std::stoi(body.substr(colon + 1, second - colon - 1));
    // The padding length is fixed by the line's number, so a line spliced from two writers fails
    // this check.
    EXPECT_EQ(body.substr(second + 1), std::string(static_cast<size_t>(number % 700), 'x')) << line;
    // The count is keyed by the writer name before the first colon.
    ++counts[body.substr(0, colon)];
  }
  return counts;
}

void WriteNumberedLines(const std::string& writer, int count) {
  for (int i = 0; i < count; ++i) {
    // Padding runs from 0 to 699 'x' characters, so the lines vary widely in size.
    WriteLogLevel3(writer + ":" + std::to_string(i) + ":" +
                   std::string(static_cast<size_t>(i % 700), 'x'));
  }
}

// Eight threads each write 400 lines into the same day's file. Every writer must then be counted
// exactly 400 times, with every line whole.
TEST_F(DailyLogTest, ConcurrentThreadsNeverInterleaveLines) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(WriteNumberedLines, "thread" + std::to_string(t), kLines);
  }
  for (std::thread& thread : threads) thread.join();

  const std::map<std::string, int> counts = CountWholeLines(machine_.ReadAllLogs());
  ASSERT_EQ(counts.size(), static_cast<size_t>(kThreads));
  for (const auto& [writer, count] : counts) EXPECT_EQ(count, kLines) << writer;
}

TEST_F(DailyLogTest, ConcurrentProcessesNeverInterleaveLines) {
  constexpr int kLines = 1000;
  // The forked child has its own copy of the process state, so this covers writers in separate
  // processes and not only threads in one.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    WriteNumberedLines("child", kLines);
    // _exit skips gtest and static teardown in the child, so the child neither reports results nor
    // tears down the fixture's home.
    _exit(0);
  }
  WriteNumberedLines("parent", kLines);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::map<std::string, int> counts = CountWholeLines(machine_.ReadAllLogs());
  EXPECT_EQ(counts, (std::map<std::string, int>{{"child", kLines}, {"parent", kLines}}));
}

}  // namespace

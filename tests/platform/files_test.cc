/*
 * Exercises the file helpers of platform/files.h inside a fresh temporary folder from
 * TempFolderTest. It covers appends from many threads, atomic replacement, in-place overwrite,
 * removal of leftover temporaries, folder creation, whole-file reads with versions, the per-path
 * lock table, the chunked line reader and cutting a torn last line. Tests that need a full disk
 * mount a SmallFileSystem over the test folder and skip when it cannot be mounted; Fill takes away
 * the free room and Free gives it back. Several tests run writer and reader threads together and
 * check only what must hold however the threads are scheduled.
 */
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fixtures/small_file_system.h"
#include "tests/fixtures/temp_home.h"
#include "tests/platform/platform_fixture.h"

namespace platform {
namespace {

using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

using FilesTest = platform_fixture::TempFolderTest;

using platform_fixture::ModeOf;

// Eight threads append 400 lines each to one file. Afterwards every line must parse, carry only
// its own thread's filler letter and appear exactly once, so a torn or merged write fails the body
// check and a lost line fails the final count.
TEST_F(FilesTest, ConcurrentAppendsNeverInterleave) {
  const std::string path = PathOf("log.txt");
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable moves on before the thread runs; the rest
    // is captured by reference, which holds because all threads are joined before the checks.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Lines of different lengths, some longer than a pipe buffer's atomic size.
        std::string line = std::to_string(t) + "," + std::to_string(i) + "," +
                           std::string(static_cast<size_t>((i * 37 + t) % 5000), 'a' + t) + "\n";
        EXPECT_TRUE(AppendToFile(path, line));
      }
    });
  }
  // Joining first means every append has returned before the file is read.
  for (auto& writer : writers) writer.join();

  std::istringstream lines(ReadTextFile(path));
  std::set<std::pair<int, int>> seen;
  std::string line;
  while (std::getline(lines, line)) {
    int t = -1;
    int i = -1;
    char filler = 0;
    // sscanf must convert the thread and line numbers; fewer than two conversions means the head
    // of the line was overwritten or split.
    ASSERT_EQ(sscanf(line.c_str(), "%d,%d,", &t, &i), 2) << line.substr(0, 40);
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.substr(0, 40);
    // The filler starts after the second comma: for "3,12,ddd…" filler_start is 5.
    size_t filler_start = line.find(',', line.find(',') + 1) + 1;
    std::string body = line.substr(filler_start);
    filler = static_cast<char>('a' + t);
    // The expected length comes from the writer's own formula, so a body that is too short, too
    // long or holds another letter fails. For t=3, i=12 that is (12*37+3)%5000 = 447 'd's, and for
    // t=0, i=0 it is an empty body.
    ASSERT_EQ(body, std::string(static_cast<size_t>((i * 37 + t) % 5000), filler))
        << "line of thread " << t << " number " << i << " was mixed with another";
    // emplace's second member is false for a pair already present, so a line written twice is
    // caught here.
    EXPECT_TRUE(seen.emplace(t, i).second);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// When the parent folder is missing the append fails and does not create the folder. In an
// existing folder the file is created, later appends add their bytes unchanged (CR included), and
// the mode is 0644 by default or 0600 with kOwnerOnly.
TEST_F(FilesTest, AppendCreatesTheFileButNotTheFolder) {
  EXPECT_FALSE(AppendToFile(PathOf("missing/log.txt"), "x\n"));
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing")));

  ASSERT_TRUE(AppendToFile(PathOf("a.txt"), "one\r\n"));
  ASSERT_TRUE(AppendToFile(PathOf("a.txt"), "two\r\n"));
  EXPECT_EQ(ReadTextFile(PathOf("a.txt")), "one\r\ntwo\r\n");
  EXPECT_EQ(ModeOf(PathOf("a.txt")), 0644u);

  ASSERT_TRUE(AppendToFile(PathOf("secret.txt"), "s\n", FileAccess::kOwnerOnly));
  EXPECT_EQ(ModeOf(PathOf("secret.txt")), 0600u);
}

// On a full disk an append either lands whole or leaves the file as it was. The partly fitting
// line must not remain, the failure text must be strerror's text for ENOSPC, and a new file reads
// back empty.
TEST_F(FilesTest, AppendOnAFullDiskIsWholeOrAbsent) {
  testing_support::SmallFileSystem disk(PathOf(""), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  const std::string path = PathOf("log.txt");
  ASSERT_TRUE(AppendToFile(path, "first\n"));
  disk.Fill();
  // More than the rest of the file's page: part of it fits, the rest does not.
  const std::string long_line(6000, 'x');
  std::string failure;
  EXPECT_FALSE(AppendToFile(path, long_line + "\n", FileAccess::kShared, &failure));
  EXPECT_EQ(ReadTextFile(path), "first\n");
  EXPECT_EQ(failure, std::strerror(ENOSPC));
  EXPECT_FALSE(AppendToFile(PathOf("new.txt"), "n\n", FileAccess::kShared, &failure));
  EXPECT_EQ(ReadTextFile(PathOf("new.txt")), "");

  // Once room is back, the next append follows "first\n" directly, which shows the failed attempt
  // left no bytes behind.
  disk.Free();
  ASSERT_TRUE(AppendToFile(path, "second\n", FileAccess::kShared, &failure));
  EXPECT_EQ(ReadTextFile(path), "first\nsecond\n");
}

// The failure text is strerror's text for the errno that stopped the open; a missing folder gives
// ENOENT's.
TEST_F(FilesTest, AppendFailureNamesTheReason) {
  std::string failure;
  EXPECT_FALSE(AppendToFile(PathOf("missing/log.txt"), "x\n", FileAccess::kShared, &failure));
  EXPECT_EQ(failure, std::strerror(ENOENT));
}

// Replacing longer content with shorter content must leave no tail. kOwnerOnly forces mode 0600,
// while a default replace keeps the mode already set on the file, as the 0640 from chmod shows.
TEST_F(FilesTest, ReplaceFileAtomically) {
  const std::string path = PathOf("data.bin");
  // The explicit length 6 keeps the bytes after the embedded NUL, which the C-string constructor
  // would drop; the CR LF and the 0xff byte check that the content is written as raw bytes.
  const std::string binary("a\0b\r\n\xff", 6);
  ASSERT_TRUE(ReplaceFileAtomically(path, "old content that is longer"));
  ASSERT_TRUE(ReplaceFileAtomically(path, binary));
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, content));
  EXPECT_EQ(content, binary);
  EXPECT_EQ(ModeOf(path), 0644u);

  ASSERT_TRUE(ReplaceFileAtomically(path, "secret", FileAccess::kOwnerOnly));
  EXPECT_EQ(ModeOf(path), 0600u);
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(ReplaceFileAtomically(path, "shared"));
  EXPECT_EQ(ModeOf(path), 0640u);
  // A listing with data.bin alone shows that no temporary was left beside the target.
  EXPECT_THAT(FolderEntries(), testing::ElementsAre("data.bin"));
}

TEST_F(FilesTest, FailedReplaceLeavesOldFileAndNoTemporary) {
  EXPECT_FALSE(ReplaceFileAtomically(PathOf("missing/data.txt"), "new"));
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing")));

  // A folder in the target's place makes the rename fail after the temporary was written.
  const std::string folder_target = PathOf("target");
  ASSERT_TRUE(CreateFolderChain(folder_target + "/inside"));
  EXPECT_FALSE(ReplaceFileAtomically(folder_target, "new"));
  // The folder and its content survive, and the listing shows no temporary beside it.
  EXPECT_TRUE(std::filesystem::is_directory(folder_target + "/inside"));
  EXPECT_THAT(FolderEntries(), testing::ElementsAre("target"));

  // The old file stays when the write cannot start.
  const std::string path = PathOf("kept.txt");
  WriteTextFile(path, "old");
  // path + "/below" asks for a file below a regular file, so nothing can be created there and the
  // old file keeps its content.
  EXPECT_FALSE(ReplaceFileAtomically(path + "/below", "new"));
  EXPECT_EQ(ReadTextFile(path), "old");
}

// Each case writes new bytes over an existing file. Shorter, empty and longer old contents must
// all end as exactly the new bytes, and the inode must stay the same.
TEST_F(FilesTest, OverwriteFileWritesInPlaceAndNeverCreates) {
  struct Case {
    const char* before;
    const char* bytes;
  };
  const Case cases[] = {{"ab", "xy"}, {"longer content", "xy"}, {"", "xy"}, {"a", "xyz"}};
  const std::string path = PathOf("small.bin");
  for (const Case& c : cases) {
    WriteTextFile(path, c.before);
    FileVersion before;
    ASSERT_EQ(GetFileVersion(path, before), FileStatus::kFound);
    EXPECT_TRUE(OverwriteFile(path, c.bytes)) << c.before;
    EXPECT_EQ(ReadTextFile(path), c.bytes) << c.before;
    FileVersion after;
    ASSERT_EQ(GetFileVersion(path, after), FileStatus::kFound);
    EXPECT_EQ(after.inode, before.inode) << c.before;
  }
  std::string failure;
  // Without an existing file, OverwriteFile fails with ENOENT's text and creates nothing.
  EXPECT_FALSE(OverwriteFile(PathOf("missing.bin"), "xy", &failure));
  EXPECT_EQ(failure, std::strerror(ENOENT));
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.bin")));
}

// With no free room a replace fails, yet writing the same two bytes over the existing file
// succeeds. The listing then holds only the target and the filler entry, so no temporary is left
// behind.
TEST_F(FilesTest, OnAFullDiskOnlyOverwritingInPlaceSucceeds) {
  testing_support::SmallFileSystem disk(PathOf(""), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  const std::string path = PathOf("sum.crc");
  ASSERT_TRUE(ReplaceFileAtomically(path, "ab"));
  disk.Fill();
  EXPECT_FALSE(ReplaceFileAtomically(path, "cd"));
  EXPECT_TRUE(OverwriteFile(path, "cd"));
  EXPECT_EQ(ReadTextFile(path), "cd");
  EXPECT_THAT(FolderEntries(), testing::UnorderedElementsAre("sum.crc", "filler"));
}

// Only regular files named after the target plus ".tmp-" and exactly six letters or digits are
// removed, two here. Five- and seven-character suffixes, another target's temporary, the ".old-"
// name and a folder with the right prefix all stay, and a missing folder gives a count of 0.
TEST_F(FilesTest, RemoveLeftoverTemporaryFilesTakesOnlyThoseOfItsTarget) {
  const std::string path = PathOf("day.crc");
  WriteTextFile(path, "ab");
  for (const char* name : {"day.crc.tmp-AbC123", "day.crc.tmp-x9Y8z7", "day.crc.tmp-AbC12",
                           "day.crc.tmp-AbC1234", "other.crc.tmp-AbC123", "day.crc.old-1-2"}) {
    WriteTextFile(PathOf(name), "xx");
  }
  ASSERT_TRUE(CreateFolderChain(PathOf("day.crc.tmp-folder")));
  EXPECT_EQ(RemoveLeftoverTemporaryFiles(path), 2);
  EXPECT_THAT(FolderEntries(),
              testing::UnorderedElementsAre("day.crc", "day.crc.tmp-AbC12", "day.crc.tmp-AbC1234",
                                            "other.crc.tmp-AbC123", "day.crc.old-1-2",
                                            "day.crc.tmp-folder"));
  EXPECT_EQ(RemoveLeftoverTemporaryFiles(PathOf("missing/day.crc")), 0);
}

// Creating an existing chain again succeeds. A path that is a regular file, or that passes through
// one, fails, and so does an empty path.
TEST_F(FilesTest, CreateFolderChain) {
  EXPECT_TRUE(CreateFolderChain(PathOf("a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(PathOf("a/b/c")));
  EXPECT_TRUE(CreateFolderChain(PathOf("a/b/c")));
  WriteTextFile(PathOf("file"), "x");
  EXPECT_FALSE(CreateFolderChain(PathOf("file")));
  EXPECT_FALSE(CreateFolderChain(PathOf("file/sub")));
  EXPECT_FALSE(CreateFolderChain(""));
}

// A missing file and a folder both fail. A large file reads back exactly, and an empty one
// replaces the earlier content with nothing.
TEST_F(FilesTest, ReadWholeFile) {
  std::string content = "stale";
  EXPECT_FALSE(ReadWholeFile(PathOf("missing"), content));
  EXPECT_FALSE(ReadWholeFile(folder_, content));
  const std::string large(200000, 'z');
  WriteTextFile(PathOf("large"), large);
  ASSERT_TRUE(ReadWholeFile(PathOf("large"), content));
  EXPECT_EQ(content, large);
  WriteTextFile(PathOf("empty"), "");
  ASSERT_TRUE(ReadWholeFile(PathOf("empty"), content));
  EXPECT_EQ(content, "");
}

// kMissing is returned only for a path that does not exist, and kFailed for one that cannot be
// read as a file. An unchanged file gives equal versions from stat and from reading, with size 3
// for "abc". A same-size replace then gives a different version, so FileVersion compares more than
// the size.
TEST_F(FilesTest, FileVersionTellsMissingFromUnreadable) {
  FileVersion version;
  std::string content;
  EXPECT_EQ(GetFileVersion(PathOf("missing"), version), FileStatus::kMissing);
  EXPECT_EQ(ReadFileWithVersion(PathOf("missing"), content, version), FileStatus::kMissing);
  EXPECT_EQ(GetFileVersion(folder_, version), FileStatus::kFailed);
  EXPECT_EQ(ReadFileWithVersion(folder_, content, version), FileStatus::kFailed);
  // A FIFO without a writer fails at once instead of waiting for one.
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0644), 0);
  EXPECT_EQ(GetFileVersion(PathOf("fifo"), version), FileStatus::kFailed);
  EXPECT_EQ(ReadFileWithVersion(PathOf("fifo"), content, version), FileStatus::kFailed);
  EXPECT_FALSE(ReadWholeFile(PathOf("fifo"), content));

  WriteTextFile(PathOf("v"), "abc");
  FileVersion stated;
  FileVersion read;
  ASSERT_EQ(GetFileVersion(PathOf("v"), stated), FileStatus::kFound);
  ASSERT_EQ(ReadFileWithVersion(PathOf("v"), content, read), FileStatus::kFound);
  EXPECT_EQ(content, "abc");
  EXPECT_EQ(stated, read);
  EXPECT_EQ(read.size, 3);
  ASSERT_TRUE(ReplaceFileAtomically(PathOf("v"), "abd"));
  ASSERT_EQ(GetFileVersion(PathOf("v"), stated), FileStatus::kFound);
  EXPECT_NE(stated, read);
}

// The same path always yields the same mutex address. 100000 paths share more than one but at most
// 256 mutexes, and threads that first ask for other paths still get the first address for "a", so
// the mapping depends only on the path.
TEST_F(FilesTest, DataFileLockIsOnePerPathFromABoundedTable) {
  std::mutex* first = &DataFileLock(PathOf("a"));
  EXPECT_EQ(&DataFileLock(PathOf("a")), first);

  // A server touches a new day file per device every day: the locks must not grow with them.
  std::set<std::mutex*> distinct;
  for (int i = 0; i < 100000; ++i) distinct.insert(&DataFileLock(PathOf(std::to_string(i))));
  EXPECT_GT(distinct.size(), 1u);
  EXPECT_LE(distinct.size(), 256u);

  std::vector<std::mutex*> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) DataFileLock(PathOf("other" + std::to_string(i)));
      seen[t] = &DataFileLock(PathOf("a"));
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::mutex* lock : seen) EXPECT_EQ(lock, first);
}

// The lines FileLineReader visits in `path`; "(none)" when it cannot read the file.
std::vector<std::string> LinesOf(const std::string& path) {
  FileLineReader reader;
  std::vector<std::string> lines;
  // Returning true keeps the walk going; the LineEnd kind is ignored here.
  if (!reader.ForEachLine(path, [&](std::string_view line, FileLineReader::LineEnd) {
        lines.emplace_back(line);
        return true;
      })) {
    return {"(none)"};
  }
  return lines;
}

// Lines come without their LF but keep a CR. An empty file gives no lines, a final line without LF
// is still visited, and a line plus its LF may fill a chunk exactly. Lines that need more than a
// chunk, such as too_long, huge, and huge at the end of the file without LF, are skipped whole,
// and the lines after them are still found.
TEST_F(FilesTest, FileLineReaderSplitsLinesAcrossChunks) {
  constexpr size_t kChunk = FileLineReader::kChunkSize;
  const std::string fits(kChunk - 1, 'f');        // with its LF, exactly one chunk
  const std::string too_long(kChunk, 'x');        // no room for its LF in a chunk
  const std::string huge(3 * kChunk + 17, 'h');
  // The LF here sits 10 bytes before the first chunk's end, so 9 of the 30 'b's fall in the first
  // chunk and 21 in the second.
  const std::string across = std::string(kChunk - 10, 'a') + "\n" + std::string(30, 'b');
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"CR stays, empty lines count", "a\r\n\nb\r\n", {"a\r", "", "b\r"}},
      {"last line without LF", "a\nlast", {"a", "last"}},
      {"a line over a chunk boundary", across + "\nend\n",
       {std::string(kChunk - 10, 'a'), std::string(30, 'b'), "end"}},
      {"a line filling a chunk", fits + "\nnext\n", {fits, "next"}},
      {"lines longer than a chunk are passed over",
       "one\n" + too_long + "\ntwo\n" + huge + "\nthree\n" + huge, {"one", "two", "three"}},
  };
  for (const Case& c : cases) {
    WriteTextFile(PathOf("lines"), c.content);
    EXPECT_EQ(LinesOf(PathOf("lines")), c.lines) << c.name;
  }
  // ForEachLine returns false for a missing file and for a folder.
  EXPECT_EQ(LinesOf(PathOf("missing")), std::vector<std::string>{"(none)"});
  EXPECT_EQ(LinesOf(folder_), std::vector<std::string>{"(none)"});
}

// Returning false after "2" stops before "3", yet ForEachLine still returns true. The same reader
// then reads the second file from its start, including its last line without LF.
TEST_F(FilesTest, FileLineReaderStopsWhenAskedAndIsReused) {
  WriteTextFile(PathOf("a"), "1\n2\n3\n");
  WriteTextFile(PathOf("b"), "4\n5");
  FileLineReader reader;
  std::vector<std::string> seen;
  auto until_2 = [&](std::string_view line, FileLineReader::LineEnd) {
    seen.emplace_back(line);
    return line != "2";
  };
  EXPECT_TRUE(reader.ForEachLine(PathOf("a"), until_2));
  EXPECT_TRUE(reader.ForEachLine(PathOf("b"), until_2));
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "4", "5"}));
}

// Long lines make most appends cross a page of the file, where a read that runs beside the
// write can end inside it.
TEST_F(FilesTest, FileLineReaderBesideAppendsSeesWholeLinesOnly) {
  const std::string path = PathOf("growing");
  constexpr int kLines = 3000;
  // Line i holds "i:" and then 1000 + i 'v's for i below 3000, so each line is distinct and can be
  // checked from its number alone.
  auto line_of = [](int i) {
    return std::to_string(i) + ":" + std::string(static_cast<size_t>(1000 + i % 3000), 'v');
  };
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      FileLineReader reader;
      // The read counter is shared by all readers, so reading goes on until the writer is done and
      // at least 20 reads have finished, even if the appends end first.
      while (!done.load() || reads.load() < 20) {
        int expected = 0;
        reader.ForEachLine(path, [&](std::string_view line, FileLineReader::LineEnd) {
          // A read may stop at any whole line, but each visited line must be the next one in full;
          // a line that ended where a read overtook an append fails here.
          if (line != line_of(expected)) {
            ADD_FAILURE() << "line " << expected << " read as " << line.substr(0, 40) << "... ("
                          << line.size() << " bytes)";
            failures.fetch_add(1);
            return false;
          }
          ++expected;
          return true;
        });
        reads.fetch_add(1);
        if (failures.load() > 0) return;
      }
    });
  }
  // The writer stops once any reader has failed, so a failure does not wait for all 3000 appends.
  for (int i = 0; i < kLines && failures.load() == 0; ++i) {
    ASSERT_TRUE(AppendToFile(path, line_of(i) + "\n"));
  }
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  // With every thread finished, a last read must find all the lines.
  EXPECT_EQ(LinesOf(path).size(), static_cast<size_t>(kLines));
}

// The disk is full: each append writes what fits in the rest of the file's last page and
// cuts it off again, and the next writes the same bytes to the same place. Readers meanwhile
// visit only lines that the file holds whole afterwards, wherever the cut bytes fall.
TEST_F(FilesTest, FileLineReaderOnAFullDiskVisitsOnlyWhatTheFileKeeps) {
  // Each case frees the room, writes its content and then fills the disk, so that appends fail
  // from then on.
  testing_support::SmallFileSystem disk(PathOf(""), 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system: " << disk.error();
  constexpr size_t kChunk = FileLineReader::kChunkSize;
  struct Case {
    const char* name;
    std::string content;  // before the disk fills
    std::string line;     // appended again and again
  };
  const std::vector<Case> cases = {
      {"short lines, whole ones fit at first", std::string(39, 's') + "\n",
       std::string(39, 'a') + "\n"},
      {"the cut bytes end at the first chunk's end", std::string(kChunk - 20 - 1, 'c') + "\n",
       std::string(99, 'b') + "\n"},
      {"lines longer than the room left", std::string(2999, 'l') + "\n",
       std::string(2999, 'd') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("growing");
    disk.Free();
    WriteTextFile(path, c.content);
    disk.Fill();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // Each reader has its own set, so no two threads insert into the same one.
    std::vector<std::set<std::string>> visited(2);
    std::vector<std::thread> readers;
    for (std::set<std::string>& lines : visited) {
      readers.emplace_back([&] {
        FileLineReader reader;
        while (!done.load() || reads.load() < 20) {
          reader.ForEachLine(path, [&](std::string_view line, FileLineReader::LineEnd) {
            lines.emplace(line);
            return true;
          });
          reads.fetch_add(1);
        }
      });
    }
    int failed = 0;
    // !AppendToFile adds 1 for each failed append; at least one failure shows the disk did fill.
    for (int i = 0; i < 2000; ++i) failed += !AppendToFile(path, c.line);
    done.store(true);
    for (std::thread& reader : readers) reader.join();
    EXPECT_GT(failed, 0);

    // The file as it stands afterwards defines the whole lines. Its last byte must be an LF, and
    // every line that any reader visited during the appends must be one of these.
    const std::vector<std::string> kept = LinesOf(path);
    const std::set<std::string> whole(kept.begin(), kept.end());
    EXPECT_EQ(ReadTextFile(path).back(), '\n');
    for (const std::set<std::string>& lines : visited) {
      for (const std::string& line : lines) {
        EXPECT_EQ(whole.count(line), 1u) << line.size() << " bytes: " << line.substr(0, 20);
      }
    }
    // Removing the file lets the next case start from its own content alone.
    std::filesystem::remove(path);
  }
}

// Other paths in the file's slot of the table of appends and cuts are appended to and cut
// without a pause, so the reader, which looks bytes up again after any cut counted there, never
// meets a quiet moment. Every read of the untouched file still yields every line, in order.
TEST_F(FilesTest, FileLineReaderReadsAWholeFileBesideABurstInItsSlot) {
  const std::string path = PathOf("day.dat");
  constexpr int kLines = 86400;  // a day of readings a second apart
  std::string content;
  std::vector<std::string> lines;  // as visited: without the LF
  // Each reading line has a fixed layout ending in CR LF; length - 1 drops only the LF, which is
  // how the reader delivers the line.
  for (int i = 0; i < kLines; ++i) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%10d %+7.2f Celsius +0.00\r\n",
                                     1797206400 + i, (i % 4000) / 100.0);
    content.append(line, static_cast<size_t>(length));
    lines.emplace_back(line, static_cast<size_t>(length - 1));
  }
  WriteTextFile(path, content);
  std::vector<std::string> others;
  // Numbered names are tried until four share path's slot in the change table.
  for (int i = 0; others.size() < 4; ++i) {
    const std::string other = PathOf("other" + std::to_string(i) + ".dat");
    if (ShareChangeSlotForTesting(path, other)) others.push_back(other);
  }

  std::atomic<bool> done{false};
  std::atomic<uint64_t> appends{0};
  std::atomic<uint64_t> cuts{0};
  std::vector<std::thread> writers;
  for (const std::string& other : others) {
    writers.emplace_back([&] {
      while (!done.load()) {
        AppendToFile(other, "1797206400  +21.50 Celsius +0.00\r\n");
        appends.fetch_add(1);
      }
    });
  }
  // One more thread cuts each other file to zero length in turn, so appends and cuts both keep
  // coming.
  writers.emplace_back([&] {
    while (!done.load()) {
      for (const std::string& other : others) {
        TruncateFile(other, 0);
        cuts.fetch_add(1);
      }
    }
  });
  // Every so many lines the reader lets the burst go on, so that each chunk it reads has cuts
  // and appends of the other paths among its reads, however the threads are scheduled.
  constexpr size_t kLinesBetweenChanges = 2000;
  uint64_t appends_seen = 0;
  uint64_t cuts_seen = 0;
  // Waits until at least one more append and one more cut have happened since the last call, then
  // records the new counts.
  auto await_changes = [&] {
    while (appends.load() == appends_seen || cuts.load() == cuts_seen) std::this_thread::yield();
    appends_seen = appends.load();
    cuts_seen = cuts.load();
  };

  constexpr int kReads = 20;
  int short_reads = 0;
  size_t shortest = lines.size();
  std::string wrong;
  FileLineReader reader;
  // Reads stop after the first wrong line, since later reads would only repeat it.
  for (int read = 0; read < kReads && wrong.empty(); ++read) {
    size_t seen = 0;
    EXPECT_TRUE(reader.ForEachLine(path, [&](std::string_view line, FileLineReader::LineEnd end) {
      // The first mismatch, in content or in line end, is recorded and ends this read.
      if (line != lines[seen] || end != FileLineReader::LineEnd::kLineFeed) {
        wrong = "read " + std::to_string(read) + ", line " + std::to_string(seen) + ": " +
                std::string(line);
        return false;
      }
      if (++seen % kLinesBetweenChanges == 0) await_changes();
      // Returning false after the last line ends the walk with seen equal to lines.size(), so a
      // smaller count means the reader stopped early on its own.
      return seen < lines.size();
    }));
    if (seen < lines.size()) {
      ++short_reads;
      shortest = std::min(shortest, seen);
    }
  }
  done.store(true);
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(wrong, "");
  // A read that ends early without a wrong line would hide lines of a file nobody changed;
  // short_reads counts such reads and shortest shows how far the worst one got.
  EXPECT_EQ(short_reads, 0) << "of " << kReads << " reads; the shortest ended after " << shortest
                            << " of " << lines.size() << " lines";
}

// CutPartialLastLine cuts the file just after its last LF and reports kCut. It reports kNone when
// the file is empty or already ends in an LF, and a file with no LF at all is cut to empty. A
// trailing CR without its LF still counts as torn.
TEST_F(FilesTest, CutPartialLastLineReadsBackToTheLastLineFeed) {
  constexpr size_t kBlock = 4096;  // more than the reader's block; the cases cross one
  struct Case {
    const char* name;
    std::string content;
    LastLineCut result;
    std::string left;
  };
  const std::string long_line = std::string(3 * kBlock, 'w') + "\r\n";
  // In "the last LF ends a block" the LF sits at offset 4095, the last byte of the first 4096, and
  // 4096 'y's follow it.
  const std::vector<Case> cases = {
      {"empty", "", LastLineCut::kNone, ""},
      {"whole lines", "a\r\nb\r\n", LastLineCut::kNone, "a\r\nb\r\n"},
      {"a torn line", "a\r\n1797202199  +4", LastLineCut::kCut, "a\r\n"},
      {"a line without its LF", "a\r\nb\r", LastLineCut::kCut, "a\r\n"},
      {"only a torn line", "1797202199  +4", LastLineCut::kCut, ""},
      {"a torn line longer than a block", "a\n" + std::string(2 * kBlock + 5, 't'),
       LastLineCut::kCut, "a\n"},
      {"the last LF ends a block", std::string(kBlock - 1, 'x') + "\n" + std::string(kBlock, 'y'),
       LastLineCut::kCut, std::string(kBlock - 1, 'x') + "\n"},
      {"a long last line", long_line + long_line, LastLineCut::kNone, long_line + long_line},
      {"no LF in a long file", std::string(3 * kBlock + 1, 'n'), LastLineCut::kCut, ""},
  };
  const std::string path = PathOf("day.dat");
  for (const Case& c : cases) {
    WriteTextFile(path, c.content);
    std::string failure;
    EXPECT_EQ(CutPartialLastLine(path, &failure), c.result) << c.name << ": " << failure;
    EXPECT_EQ(ReadTextFile(path), c.left) << c.name;
  }
  // A missing path gives kMissing; a folder gives kFailed with a non-empty failure text.
  EXPECT_EQ(CutPartialLastLine(PathOf("missing")), LastLineCut::kMissing);
  std::string failure;
  EXPECT_EQ(CutPartialLastLine(folder_, &failure), LastLineCut::kFailed);
  EXPECT_FALSE(failure.empty());
}

}  // namespace
}  // namespace platform

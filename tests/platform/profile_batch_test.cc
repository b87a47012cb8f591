/*
 * Tests ProfileBatch, which gathers edits of one profile file in memory and stores them on Commit
 * or hands them to a FileSetReplacement through StageInto. Each test runs in the fresh scratch
 * folder of TempFolderTest. The first compares a batch's bytes with those the single-call
 * functions leave. The second checks that an empty batch or an unreadable file stores nothing. The
 * third commits two batches as one set. The fourth checks that other writers of the same file wait
 * for an open batch.
 */
#include "platform/profile_batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/fixtures/temp_home.h"
#include "tests/platform/platform_fixture.h"

namespace platform {
namespace {

using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

using ProfileBatchTest = platform_fixture::TempFolderTest;

// Mixes CR LF and LF line ends, a comment before any section, a blank line, a section deleted
// below by its lower-case name, and a last line without line end, so both ways of writing must
// treat all of these alike.
constexpr char kStart[] =
    "; kept\r\n[DACS]\r\nname=Freezer\r\nold=1\r\n\r\n[Tune 3]\r\nname=stale\r\n[Other]\n"
    "x=y";

// One batch of many edits leaves exactly the bytes that the same edits leave one call at a
// time, and replaces the file once.
TEST_F(ProfileBatchTest, ManyEditsGiveTheBytesOfSingleWrites) {
  const std::string single = PathOf("single.ini");
  const std::string batched = PathOf("batched.ini");
  WriteTextFile(single, kStart);
  WriteTextFile(batched, kStart);

  ASSERT_TRUE(WriteProfileString("DACS", "name", "Cold room", single));
  ASSERT_TRUE(WriteProfileString("DACS", "new", " padded ", single));
  ASSERT_TRUE(WriteProfileString("Tune 1", "value", "8", single));
  ASSERT_TRUE(DeleteProfileKey("DACS", "old", single));
  ASSERT_TRUE(DeleteProfileSection("tune 3", single));
  ASSERT_TRUE(WriteProfileString("Other", "z", "w", single));

  // The counter exists before the batch, so the file steps of the commit fall into its count; the
  // expected 5 below shows that all the edits were stored as one replacement.
  FaultInjectingFileOperations counting(0);
  ProfileBatch batch(batched);
  ASSERT_TRUE(batch.Write("DACS", "name", "Cold room"));
  ASSERT_TRUE(batch.Write("DACS", "new", " padded "));
  ASSERT_TRUE(batch.Write("Tune 1", "value", "8"));
  batch.DeleteKey("DACS", "old");
  // Names keep file order and header spelling, with a section first written in the batch added at
  // the end; Tune 3 still shows because its deletion comes on the next line.
  EXPECT_THAT(batch.SectionNames(), testing::ElementsAre("DACS", "Tune 3", "Other", "Tune 1"));
  batch.DeleteSection("tune 3");
  ASSERT_TRUE(batch.Write("Other", "z", "w"));
  // A value with a line break is refused without dropping the earlier edits, and the byte
  // comparison after the commit shows it left no trace.
  EXPECT_FALSE(batch.Write("DACS", "name", "two\nlines"));
  EXPECT_EQ(ReadTextFile(batched), kStart);  // nothing stored before the commit
  ASSERT_TRUE(batch.Commit());

  EXPECT_EQ(ReadTextFile(batched), ReadTextFile(single));
  EXPECT_EQ(GetProfileString("DACS", "name", "", 64, batched), "Cold room");
  // Write, flush, backup name, rename, folder flush: one replacement.
  EXPECT_EQ(counting.steps(), 5);
}

TEST_F(ProfileBatchTest, StoresNothingWhenNothingChangedOrTheFileCouldNotBeRead) {
  const std::string path = PathOf("device.ini");
  WriteTextFile(path, kStart);
  {
    // Deleting a missing key and a missing section changes nothing, so Commit reports success with
    // no file step counted.
    FaultInjectingFileOperations counting(0);
    ProfileBatch batch(path);
    batch.DeleteKey("DACS", "missing");
    batch.DeleteSection("Missing");
    EXPECT_TRUE(batch.Commit());
    EXPECT_EQ(counting.steps(), 0);
  }

  // A folder where the file should be cannot be read, and is never replaced.
  const std::string folder = PathOf("folder.ini");
  // A folder at the file's path makes the read fail: Write still accepts the edit, yet Commit and
  // StageInto both refuse, so the file is never stored from the batch's edits alone.
  ASSERT_TRUE(CreateFolderChain(folder));
  ProfileBatch unreadable(folder);
  EXPECT_FALSE(unreadable.readable());
  EXPECT_TRUE(unreadable.Write("DACS", "name", "x"));
  EXPECT_FALSE(unreadable.Commit());
  FileSetReplacement set;
  EXPECT_FALSE(unreadable.StageInto(set));
}

TEST_F(ProfileBatchTest, FilesOfOneSetChangeTogetherAndReadsSeeThemAtOnce) {
  const std::string a = PathOf("a.ini");
  const std::string b = PathOf("b.ini");
  WriteTextFile(a, "[S]\r\nk=old a\r\n");
  WriteTextFile(b, "[S]\r\nk=old b\r\n");
  // This read primes the reader's cache, so the read after the set's commit checks that the cached
  // copy gives way to the new bytes.
  EXPECT_EQ(GetProfileString("S", "k", "", 64, a), "old a");  // now cached

  ProfileBatch first(a);
  // Owner-only access for b is checked at the end as mode 0600 after the joint commit.
  ProfileBatch second(b, FileAccess::kOwnerOnly);
  ASSERT_TRUE(first.Write("S", "k", "new a"));
  ASSERT_TRUE(second.Write("S", "k", "new b"));
  FileSetReplacement set;
  // Both batches are staged before the set commits, and the reads that follow see both new values.
  ASSERT_TRUE(first.StageInto(set));
  ASSERT_TRUE(second.StageInto(set));
  ASSERT_TRUE(set.Commit());
  EXPECT_EQ(GetProfileString("S", "k", "", 64, a), "new a");
  EXPECT_EQ(GetProfileString("S", "k", "", 64, b), "new b");
  struct stat info;
  ASSERT_EQ(stat(b.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A write of another thread that comes while a batch of the same file is open waits for the
// batch, so neither change is lost; the same holds between two batches.
TEST_F(ProfileBatchTest, WritersOfAFileWaitForAnOpenBatchOfIt) {
  const std::string path = PathOf("shared.ini");
  WriteTextFile(path, "[S]\r\nbase=0\r\n");
  // Runs once with a plain WriteProfileString as the other writer and once with a second batch.
  for (const bool other_is_batch : {false, true}) {
    SCOPED_TRACE(other_is_batch ? "another batch" : "WriteProfileString");
    std::atomic<bool> other_done{false};
    std::thread other;
    {
      ProfileBatch batch(path);
      ASSERT_TRUE(batch.Write("S", "first", "1"));
      // The other thread starts while this batch is open with an edit pending, so its write has to
      // wait until the batch commits.
      other = std::thread([&] {
        if (other_is_batch) {
          ProfileBatch second(path);
          EXPECT_TRUE(second.Write("S", "second", "2"));
          EXPECT_TRUE(second.Commit());
        } else {
          EXPECT_TRUE(WriteProfileString("S", "second", "2", path));
        }
        other_done = true;
      });
      // The 100 ms pause gives a writer that did not wait time to finish; other_done still false
      // shows that it is blocked.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(other_done.load());
      // The join comes after the scope, so the batch has committed and gone before the other
      // thread is waited for.
      ASSERT_TRUE(batch.Commit());
    }
    other.join();
    // Both keys being present shows that the waiting writer worked on the file as the batch left
    // it, not on the bytes from before.
    EXPECT_EQ(GetProfileString("S", "first", "", 64, path), "1");
    EXPECT_EQ(GetProfileString("S", "second", "", 64, path), "2");
    // Removing both keys lets the second pass start from the same content as the first.
    ASSERT_TRUE(DeleteProfileKey("S", "first", path));
    ASSERT_TRUE(DeleteProfileKey("S", "second", path));
  }
}

}  // namespace
}  // namespace platform

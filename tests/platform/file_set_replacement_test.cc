#include "platform/file_set_replacement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/files.h"
#include "tests/fixtures/temp_home.h"
#include "tests/platform/platform_fixture.h"

namespace platform {
namespace {

using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

using FileSetReplacementTest = platform_fixture::TempFolderTest;

using platform_fixture::ModeOf;

TEST_F(FileSetReplacementTest, CommitPutsEveryFileInPlaceAndLeavesNothingElse) {
  WriteTextFile(PathOf("a.cfg"), "old a");
  chmod(PathOf("a.cfg").c_str(), 0640);
  WriteTextFile(PathOf("secret.cfg"), "old secret");
  chmod(PathOf("secret.cfg").c_str(), 0644);

  FileSetReplacement set;
  ASSERT_TRUE(set.Stage(PathOf("a.cfg"), "new a"));
  ASSERT_TRUE(set.Stage(PathOf("b.cfg"), "new b"));
  ASSERT_TRUE(set.Stage(PathOf("secret.cfg"), "new secret", FileAccess::kOwnerOnly));
  // Nothing is in place before the commit.
  EXPECT_EQ(ReadTextFile(PathOf("a.cfg")), "old a");
  EXPECT_FALSE(std::filesystem::exists(PathOf("b.cfg")));
  ASSERT_TRUE(set.Commit());

  EXPECT_EQ(ReadTextFile(PathOf("a.cfg")), "new a");
  EXPECT_EQ(ReadTextFile(PathOf("b.cfg")), "new b");
  EXPECT_EQ(ReadTextFile(PathOf("secret.cfg")), "new secret");
  EXPECT_EQ(ModeOf(PathOf("a.cfg")), 0640u);
  EXPECT_EQ(ModeOf(PathOf("b.cfg")), 0644u);
  EXPECT_EQ(ModeOf(PathOf("secret.cfg")), 0600u);
  EXPECT_THAT(FolderEntries(), testing::UnorderedElementsAre("a.cfg", "b.cfg", "secret.cfg"));
  EXPECT_FALSE(set.Commit());  // a set commits once
}

// Whichever step fails, every target holds its previous content (a new one is absent again),
// unless only the folder flush after the last rename failed; no temporary or backup stays.
TEST_F(FileSetReplacementTest, AFailedStepLeavesEveryFileAsBefore) {
  const std::map<std::string, std::string> before = {
      {"1.cfg", "old 1"}, {"2.cfg", "old 2"}, {"dacs.cfg", "old dacs"}};
  const std::map<std::string, std::string> after = {
      {"1.cfg", "new 1"}, {"2.cfg", "new 2"}, {"3.cfg", "new 3"}, {"dacs.cfg", "new dacs"}};
  auto contents = [&] {
    std::map<std::string, std::string> found;
    for (const std::string& name : FolderEntries()) found[name] = ReadTextFile(PathOf(name));
    return found;
  };

  // 4 writes, 4 flushes, 3 backup names, 4 renames, then the folder flush.
  constexpr int kStepsOfACommit = 16;
  for (int k = 1; k <= kStepsOfACommit + 1; ++k) {
    SCOPED_TRACE("failing step " + std::to_string(k));
    for (const auto& [name, text] : after) std::filesystem::remove(PathOf(name));
    for (const auto& [name, text] : before) WriteTextFile(PathOf(name), text);

    FaultInjectingFileOperations faults(k);
    bool committed = false;
    {
      FileSetReplacement set;
      for (const char* name : {"1.cfg", "2.cfg", "3.cfg", "dacs.cfg"}) {
        set.Stage(PathOf(name), after.at(name));
      }
      committed = set.Commit();
    }
    EXPECT_EQ(committed, k > kStepsOfACommit);
    // A failed flush of the folder comes after the last rename: nothing is undone then.
    EXPECT_EQ(contents(), k >= kStepsOfACommit ? after : before);
  }
}

TEST_F(FileSetReplacementTest, ASetThatCouldNotStageChangesNothing) {
  WriteTextFile(PathOf("a.cfg"), "old a");
  {
    FileSetReplacement set;
    ASSERT_TRUE(set.Stage(PathOf("a.cfg"), "new a"));
    EXPECT_FALSE(set.Stage(PathOf("missing/b.cfg"), "new b"));
    EXPECT_FALSE(set.Stage(PathOf("c.cfg"), "new c"));
    EXPECT_FALSE(set.Commit());
  }
  EXPECT_EQ(ReadTextFile(PathOf("a.cfg")), "old a");
  EXPECT_THAT(FolderEntries(), testing::ElementsAre("a.cfg"));

  // A folder in a target's place fails its rename; the files renamed before it go back.
  ASSERT_TRUE(CreateFolderChain(PathOf("z.cfg/inside")));
  {
    FileSetReplacement set;
    ASSERT_TRUE(set.Stage(PathOf("a.cfg"), "new a"));
    ASSERT_TRUE(set.Stage(PathOf("y.cfg"), "new y"));
    ASSERT_TRUE(set.Stage(PathOf("z.cfg"), "new z"));
    EXPECT_FALSE(set.Commit());
  }
  EXPECT_EQ(ReadTextFile(PathOf("a.cfg")), "old a");
  EXPECT_THAT(FolderEntries(), testing::UnorderedElementsAre("a.cfg", "z.cfg"));
}

TEST_F(FileSetReplacementTest, ASetLeftUncommittedRemovesItsTemporaryFiles) {
  {
    FileSetReplacement set;
    ASSERT_TRUE(set.Stage(PathOf("a.cfg"), "new a"));
    EXPECT_EQ(FolderEntries().size(), 1u);
  }
  EXPECT_TRUE(FolderEntries().empty());
}

}  // namespace
}  // namespace platform

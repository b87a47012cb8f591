#include "platform/file_set_replacement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/fixtures/temp_home.h"
#include "tests/fixtures/unreadable_file.h"
#include "tests/platform/platform_fixture.h"

namespace platform {
namespace {

using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

class FileSetReplacementTest : public platform_fixture::TempFolderTest {
 protected:
  // Empties the folder, then leaves `files` and `journal` in it as a commit that died does. A
  // backup whose target still holds its text is the target's second name, as LinkBackup makes it.
  void LeaveInterruptedCommit(const std::map<std::string, std::string>& files,
                              const std::string& journal) {
    for (const std::string& name : FolderEntries()) std::filesystem::remove(PathOf(name));
    for (const auto& [name, text] : files) {
      const std::string target = name.substr(0, name.find(".old-"));
      if (name != target && files.at(target) == text) {
        ASSERT_EQ(link(PathOf(target).c_str(), PathOf(name).c_str()), 0);
      } else {
        WriteTextFile(PathOf(name), text);
      }
    }
    WriteTextFile(PathOf(".replacement-journal"), journal);
  }

  // Every file in the folder with its text, the journal's only when it is a regular file.
  std::map<std::string, std::string> FolderContents() const {
    std::map<std::string, std::string> found;
    for (const std::string& name : FolderEntries()) {
      found[name] = std::filesystem::is_regular_file(PathOf(name)) ? ReadTextFile(PathOf(name))
                                                                   : "(no regular file)";
    }
    return found;
  }

  // The folder before a commit of a.cfg, b.cfg and c.cfg, and after it died past its last
  // rename (beside a temporary file of a save before the journal, which no journal names).
  const std::map<std::string, std::string> previous_ = {
      {"a.cfg", "old a"}, {"b.cfg", "old b"}, {"c.cfg", "old c"}};
  const std::map<std::string, std::string> died_after_renames_ = {
      {"a.cfg", "new a"},           {"a.cfg.old-1-1", "old a"}, {"b.cfg", "new b"},
      {"b.cfg.old-1-2", "old b"},   {"c.cfg", "new c"},         {"c.cfg.old-1-3", "old c"},
      {"x.cfg.tmp-xxxxxx", "new x"}};
  const std::string journal_ =
      "a.cfg\ta.cfg.old-1-1\ta.cfg.tmp-aaaaaa\nb.cfg\tb.cfg.old-1-2\tb.cfg.tmp-bbbbbb\n"
      "c.cfg\tc.cfg.old-1-3\tc.cfg.tmp-cccccc\n";
};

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

// Enough files that their backups and temporaries go in several threads at once: whether the
// set commits or fails at its last rename, every name it made is gone afterwards.
TEST_F(FileSetReplacementTest, ALargeSetLeavesNoBackupOrTemporaryWhetherItCommitsOrNot) {
  constexpr int kFiles = 1500;
  for (const bool last_rename_fails : {false, true}) {
    SCOPED_TRACE(last_rename_fails ? "the last rename fails" : "all renames succeed");
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(std::to_string(i) + ".cfg");
      WriteTextFile(PathOf(names.back()), "old " + names.back());
    }
    // A write per file, one flush, a backup name per file, the journal's four steps, then the
    // renames: the journal's and one per file.
    const int last_rename = kFiles + 1 + kFiles + 4 + 1 + kFiles;
    std::optional<FaultInjectingFileOperations> faults;
    if (last_rename_fails) faults.emplace(last_rename);
    FileSetReplacement set;
    for (const std::string& name : names) ASSERT_TRUE(set.Stage(PathOf(name), "new " + name));
    EXPECT_EQ(set.Commit(), !last_rename_fails);
    faults.reset();

    EXPECT_THAT(FolderEntries(), testing::UnorderedElementsAreArray(names));
    for (const std::string& name : names) {
      ASSERT_EQ(ReadTextFile(PathOf(name)), (last_rename_fails ? "old " : "new ") + name);
    }
  }
}

// Whichever step fails, every target holds its previous content (a new one is absent again)
// and no temporary, backup or journal stays. Once the journal is removed the commit has taken
// effect: when only the flush after that removal fails, it still succeeds, with the new
// contents in place and no backup left.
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

  // 4 writes, one flush of all 4, 3 backup names, the journal (write, flush, rename, folder
  // flush), 4 renames, the folder flush, then the flush after the journal's removal.
  constexpr int kStepsOfACommit = 18;
  for (int k = 1; k <= kStepsOfACommit + 1; ++k) {
    SCOPED_TRACE("failing step " + std::to_string(k));
    for (const std::string& name : FolderEntries()) std::filesystem::remove(PathOf(name));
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
    EXPECT_EQ(committed, k >= kStepsOfACommit);
    EXPECT_EQ(contents(), k >= kStepsOfACommit ? after : before);
  }
}

// A journal left by a process that died: each target goes back to its backup, a target that
// did not exist before goes, and the journal's other names go with the journal. Lines cut
// short and names outside the folder are not followed.
TEST_F(FileSetReplacementTest, RollingBackAJournalPutsEveryTargetBack) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // before the rollback
    std::string journal;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"died after two of three renames",
       {{"a.cfg", "new a"},
        {"a.cfg.old-1-1", "old a"},
        {"b.cfg", "new b"},
        {"c.cfg", "old c"},
        {"c.cfg.old-1-2", "old c"},
        {"c.cfg.tmp-cccccc", "new c"}},
       "a.cfg\ta.cfg.old-1-1\ta.cfg.tmp-aaaaaa\nb.cfg\t\tb.cfg.tmp-bbbbbb\n"
       "c.cfg\tc.cfg.old-1-2\tc.cfg.tmp-cccccc\n",
       {{"c.cfg", "old c"}, {"a.cfg", "old a"}}},
      {"a rollback cut short after its first rename",
       {{"a.cfg", "old a"}, {"b.cfg", "new b"}, {"b.cfg.old-1-2", "old b"}},
       "a.cfg\ta.cfg.old-1-1\ta.cfg.tmp-aaaaaa\nb.cfg\tb.cfg.old-1-2\tb.cfg.tmp-bbbbbb\n",
       {{"a.cfg", "old a"}, {"b.cfg", "old b"}}},
      {"a journal cut short while it was written",
       {{"a.cfg", "old a"},
        {"a.cfg.old-1-1", "old a"},
        {"a.cfg.tmp-aaaaaa", "new a"},
        {"b.cfg", "old b"}},
       "a.cfg\ta.cfg.old-1-1\ta.cfg.tmp-aaaaaa\nb.cfg\tb.cf",
       {{"a.cfg", "old a"}, {"b.cfg", "old b"}}},
      {"a journal that names nothing yet",
       {{"a.cfg", "old a"},
        {"a.cfg.old-1-1", "old a"},
        {"a.cfg.tmp-aaaaaa", "new a"},
        {"b.cfg.tmp-bbbbbb", "new b"}},
       "",
       {{"a.cfg", "old a"}}},
      {"names outside the folder",
       {{"a.cfg", "old a"}},
       "../a.cfg\t\tx\na.cfg\t\t../y\n",
       {{"a.cfg", "old a"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NO_FATAL_FAILURE(LeaveInterruptedCommit(test.files, test.journal));
    EXPECT_TRUE(FileSetReplacement::RollBackInterrupted(folder_));
    std::map<std::string, std::string> found;
    for (const std::string& name : FolderEntries()) found[name] = ReadTextFile(PathOf(name));
    EXPECT_EQ(found, test.expected);
    EXPECT_FALSE(FileSetReplacement::RollBackInterrupted(folder_));
  }
}

// A commit died after renaming a.cfg, b.cfg and c.cfg. Whichever step of its rollback fails, the
// journal stays and so does everything it names, except a backup whose target is already back:
// until every target holds its previous content, each backup may be that content's only copy.
// The next rollback without the fault puts the folder back exactly as before the commit.
TEST_F(FileSetReplacementTest, AJournalThatStaysKeepsEverythingItNames) {
  struct Case {
    const char* name;
    int failing_step;  // the rollback's renames (one per backup left), folder flush, flush again
    std::map<std::string, std::string> files;
    std::string journal;
    bool rolled_back;
  };
  const Case cases[] = {
      {"the rename back of the first target fails", 1, died_after_renames_, journal_, false},
      {"the rename back of a middle target fails", 2, died_after_renames_, journal_, false},
      {"the rename back of the last target fails", 3, died_after_renames_, journal_, false},
      {"the folder flush after the renames fails", 4, died_after_renames_, journal_, false},
      {"the flush after the journal's removal fails", 5, died_after_renames_, journal_, true},
      {"a backup already put back, the next rename fails",
       1,
       {{"a.cfg", "old a"},
        {"b.cfg", "new b"},
        {"b.cfg.old-1-2", "old b"},
        {"c.cfg", "new c"},
        {"c.cfg.old-1-3", "old c"}},
       journal_,
       false},
      {"a journal cut short while it was written, its first rename fails",
       1,
       {{"a.cfg", "old a"},
        {"a.cfg.old-1-1", "old a"},
        {"a.cfg.tmp-aaaaaa", "new a"},
        {"b.cfg", "old b"},
        {"b.cfg.old-1-2", "old b"},
        {"b.cfg.tmp-bbbbbb", "new b"},
        {"c.cfg", "old c"},
        {"c.cfg.old-1-3", "old c"},
        {"c.cfg.tmp-cccccc", "new c"}},
       journal_.substr(0, journal_.size() - 10),
       false},
  };
  auto found = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& name : FolderEntries()) files[name] = ReadTextFile(PathOf(name));
    return files;
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NO_FATAL_FAILURE(LeaveInterruptedCommit(test.files, test.journal));
    {
      FaultInjectingFileOperations faults(test.failing_step);
      EXPECT_EQ(FileSetReplacement::RollBackInterrupted(folder_), test.rolled_back);
    }
    if (!test.rolled_back) {
      const std::map<std::string, std::string> after = found();
      ASSERT_EQ(after.count(".replacement-journal"), 1u);
      EXPECT_EQ(after.at(".replacement-journal"), test.journal);
      for (const auto& [name, text] : test.files) {
        SCOPED_TRACE(name);
        const std::string target = name.substr(0, name.find(".old-"));
        if (previous_.count(name) > 0) {
          ASSERT_EQ(after.count(name), 1u);
          EXPECT_TRUE(after.at(name) == text || after.at(name) == previous_.at(name));
        } else if (name == target || after.at(target) != previous_.at(target)) {
          // Only a backup whose target holds its content again may be gone.
          ASSERT_EQ(after.count(name), 1u);
          EXPECT_EQ(after.at(name), text);
        }
      }
    }
    if (!test.rolled_back) {
      EXPECT_TRUE(FileSetReplacement::RollBackInterrupted(folder_));
    }
    EXPECT_EQ(found(), previous_);
    EXPECT_FALSE(FileSetReplacement::RollBackInterrupted(folder_));
  }
}

// A journal that is there but cannot be read may name any file: the rollback touches nothing
// and reports the journal as staying, until a rollback that can read it puts every target back.
// (A journal that reads as empty names nothing renamed: it is complete before any rename.)
TEST_F(FileSetReplacementTest, AJournalThatCannotBeReadStaysWithEveryFile) {
  using testing_support::Unreadable;
  const std::string journal = PathOf(".replacement-journal");
  for (const Unreadable how : {Unreadable::kReadError, Unreadable::kNoPermission, Unreadable::kFifo,
                               Unreadable::kFolder}) {
    SCOPED_TRACE(testing_support::Describe(how));
    ASSERT_NO_FATAL_FAILURE(LeaveInterruptedCommit(died_after_renames_, journal_));
    {
      testing_support::UnreadableFile unreadable(journal, how);
      const std::map<std::string, std::string> before = FolderContents();
      for (int attempt = 1; attempt <= 2; ++attempt) {
        std::string stays;
        EXPECT_FALSE(FileSetReplacement::RollBackInterrupted(folder_, &stays));
        EXPECT_EQ(stays, journal);
        EXPECT_EQ(FolderContents(), before);
      }
    }
    EXPECT_TRUE(FileSetReplacement::RollBackInterrupted(folder_));
    EXPECT_EQ(FolderContents(), previous_);
  }
}

// A single file needs no journal, so once its rename cannot be undone nothing can roll it back:
// the commit has taken effect (unflushed) and its backup goes. When the rename is undone, the
// commit failed and the file holds its previous content. Nothing else stays either way.
TEST_F(FileSetReplacementTest, AOneFileCommitThatCannotBeUndoneHasTakenEffect) {
  for (const bool undo_fails : {false, true}) {
    SCOPED_TRACE(undo_fails ? "the folder flush and the rename back fail"
                            : "the folder flush fails");
    for (const std::string& name : FolderEntries()) std::filesystem::remove(PathOf(name));
    WriteTextFile(PathOf("dacs.cfg"), "old dacs");
    bool committed = false;
    bool flushed = true;
    {
      // A write, a flush, a backup name, the rename, then the folder flush (step 5) fails. The
      // operations made first see every step but that one, so their fifth is the rename back.
      FaultInjectingFileOperations rename_back(undo_fails ? 5 : 0);
      FaultInjectingFileOperations folder_flush(5);
      FileSetReplacement set;
      ASSERT_TRUE(set.Stage(PathOf("dacs.cfg"), "new dacs"));
      committed = set.Commit();
      flushed = set.Flushed();
      EXPECT_GE(folder_flush.steps(), 6);  // the rename back was tried
    }
    EXPECT_EQ(committed, undo_fails);
    if (committed) {
      EXPECT_FALSE(flushed);
    }
    EXPECT_EQ(
        FolderContents(),
        (std::map<std::string, std::string>{{"dacs.cfg", undo_fails ? "new dacs" : "old dacs"}}));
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

/*
 * Tests the profile functions that read and write INI-style files. It covers lookups by section
 * and key, Windows line ends and byte-order marks, writes that touch only their own line, refused
 * input, the reader's cache against outside changes, file modes and concurrent writers. Each test
 * uses a fresh scratch folder from TempFolderTest and checks results both through the read
 * functions and through the raw bytes of the file. The cache tests rely on helpers that age a
 * file, rewrite it in place with its old times, and poll until a change shows.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/fixtures/run_program.h"
#include "tests/fixtures/temp_home.h"
#include "tests/platform/platform_fixture.h"

namespace platform {
namespace {

using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

using ProfileTest = platform_fixture::TempFolderTest;

// Lines end in CR LF except where marked, as files from Windows tools and from hand edits mix.
constexpr char kDeviceFile[] =
    "; comment=not a key\r\n"
    "stray=before any section\r\n"
    "[DACS]\r\n"
    "name = Freezer 3 \t\r\n"
    "Quoted=\"  padded  \"\r\n"
    "single='x'\n"
    "mismatch=\"abc'\r\n"
    "inner=a \"b\" c\r\n"
    "empty=\r\n"
    "blankonly=   \r\n"
    "number=-42\r\n"
    "plus=+17\r\n"
    "partial=12ab\r\n"
    "letters=x\r\n"
    "quotedint=\"5\"\r\n"
    "huge=99999999999\r\n"
    "tiny=-99999999999\r\n"
    "dup=first\r\n"
    "dup=second\r\n"
    "no equals sign here\r\n"
    "  ;commented=1\r\n"
    "\r\n"
    "[  Tune 1  ]\n"
    "name=Tune one\n"
    "[dacs]\r\n"
    "late=hidden by the first section\r\n"
    "[Tune 2]\r\n"
    "value=2";  // no line end at the end of the file

TEST_F(ProfileTest, ReadsFollowProfileRules) {
  const std::string path = PathOf("device.ini");
  WriteTextFile(path, kDeviceFile);

  struct StringCase {
    const char* section;
    const char* key;
    const char* default_value;
    size_t buffer_size;
    std::string expected;
  };
  // Section and key names match without regard to case or surrounding blanks. Values lose their
  // surrounding blanks unless a matching pair of quotes encloses them. The first section and the
  // first copy of a key win, and lines without '=' or starting with ';' are not keys. A result
  // holds at most buffer_size minus one characters: 5 gives "Free", 1 and 0 give "", and the
  // default is cut the same way, "default" in 4 giving "def".
  const StringCase string_cases[] = {
      {"DACS", "name", "def", 256, "Freezer 3"},
      {"dacs", "NAME", "def", 256, "Freezer 3"},
      {"DACS", "quoted", "def", 256, "  padded  "},
      {"DACS", "single", "def", 256, "x"},
      {"DACS", "mismatch", "def", 256, "\"abc'"},
      {"DACS", "inner", "def", 256, "a \"b\" c"},
      {"DACS", "empty", "def", 256, ""},
      {"DACS", "blankonly", "def", 256, ""},
      {"DACS", "dup", "def", 256, "first"},
      {"DACS", "late", "def", 256, "def"},
      {"DACS", "missing", "def", 256, "def"},
      {"DACS", "no equals sign here", "def", 256, "def"},
      {"DACS", ";commented", "def", 256, "def"},
      {"DACS", "; comment", "def", 256, "def"},
      {"Nowhere", "name", "def", 256, "def"},
      {"Tune 1", "NAME", "def", 256, "Tune one"},
      {"tune 2", "value", "def", 256, "2"},
      {"DACS", "name", "def", 5, "Free"},
      {"DACS", "name", "def", 10, "Freezer 3"},
      {"DACS", "name", "def", 1, ""},
      {"DACS", "name", "def", 0, ""},
      {"DACS", "missing", "default", 4, "def"},
  };
  for (const StringCase& c : string_cases) {
    EXPECT_EQ(GetProfileString(c.section, c.key, c.default_value, c.buffer_size, path), c.expected)
        << "[" << c.section << "] " << c.key << " buffer " << c.buffer_size;
  }

  struct IntCase {
    const char* section;
    const char* key;
    int default_value;
    int expected;
  };
  // Numbers come from the leading digits after an optional sign: "12ab" gives 12, while "x" and an
  // empty value give 0. A quoted "5" gives 5, and values beyond int range clamp to INT_MAX or
  // INT_MIN; the default appears only for a missing key or section.
  const IntCase int_cases[] = {
      {"DACS", "number", 7, -42},    {"DACS", "plus", 7, 17},      {"DACS", "partial", 7, 12},
      {"DACS", "letters", 7, 0},     {"DACS", "empty", 7, 0},      {"DACS", "quotedint", 7, 5},
      {"DACS", "huge", 7, INT_MAX},  {"DACS", "tiny", 7, INT_MIN}, {"DACS", "missing", 7, 7},
      {"Nowhere", "number", -3, -3}, {"TUNE 2", "VALUE", 7, 2},
  };
  for (const IntCase& c : int_cases) {
    EXPECT_EQ(GetProfileInt(c.section, c.key, c.default_value, path), c.expected)
        << "[" << c.section << "] " << c.key;
  }

  // A missing file behaves like a missing section: defaults come back and the name lists are
  // empty.
  EXPECT_EQ(GetProfileString("DACS", "name", "default", 256, PathOf("missing.ini")), "default");
  EXPECT_EQ(GetProfileInt("DACS", "number", 9, PathOf("missing.ini")), 9);
  // Each section name comes once, in file order, with the first header's spelling and its blanks
  // trimmed, so the later [dacs] adds no name.
  EXPECT_THAT(GetProfileSectionNames(path), testing::ElementsAre("DACS", "Tune 1", "Tune 2"));
  EXPECT_TRUE(ProfileSectionExists("tune 1", path));
  EXPECT_FALSE(ProfileSectionExists("Tune 3", path));
  EXPECT_TRUE(GetProfileSectionNames(PathOf("missing.ini")).empty());

  // The keys a reader finds, once each, in lower case: none of the hidden section, no comment.
  EXPECT_THAT(GetProfileKeyNames("dacs", path),
              testing::UnorderedElementsAre("name", "quoted", "single", "mismatch", "inner",
                                            "empty", "blankonly", "number", "plus", "partial",
                                            "letters", "quotedint", "huge", "tiny", "dup"));
  // The section name of a key listing also ignores surrounding blanks and case.
  EXPECT_THAT(GetProfileKeyNames(" TUNE 1 ", path), testing::ElementsAre("name"));
  EXPECT_TRUE(GetProfileKeyNames("Tune 3", path).empty());
  EXPECT_TRUE(GetProfileKeyNames("DACS", PathOf("missing.ini")).empty());
}

// Files saved by Windows tools: CR-only line ends (alone or mixed with the others) and a UTF-8
// byte-order mark before the first section.
TEST_F(ProfileTest, ReadsWindowsFiles) {
  struct FileCase {
    const char* what;
    std::string text;
  };
  // Every case holds the same sections and values in a different line-end style, so one set of
  // expectations applies to each.
  const FileCase cases[] = {
      {"CR only", "[DACS]\rname=Freezer\rid=7\r[Tune 1]\rvalue=8\r"},
      {"CR only, no end", "[DACS]\rname=Freezer\rid=7\r[Tune 1]\rvalue=8"},
      {"mixed ends", "[DACS]\r\nname=Freezer\rid=7\n[Tune 1]\r\rvalue=8\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF[DACS]\r\nname=Freezer\r\nid=7\r\n[Tune 1]\r\nvalue=8\r\n"},
      {"mark and CR only", "\xEF\xBB\xBF[DACS]\rname=Freezer\rid=7\r[Tune 1]\rvalue=8\r"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf("windows.ini");
    WriteTextFile(path, c.text);
    EXPECT_EQ(GetProfileString("DACS", "name", "", 64, path), "Freezer");
    EXPECT_EQ(GetProfileInt("DACS", "id", -1, path), 7);
    EXPECT_EQ(GetProfileInt("Tune 1", "value", -1, path), 8);
    EXPECT_THAT(GetProfileSectionNames(path), testing::ElementsAre("DACS", "Tune 1"));

    // Writing keeps the file's own bytes and adds lines that read back.
    ASSERT_TRUE(WriteProfileString("DACS", "id", "9", path));
    ASSERT_TRUE(WriteProfileString("DACS", "added", "new", path));
    // Tune 2 does not exist yet, so this write appends a new section after the file's last line,
    // whatever that line's end.
    ASSERT_TRUE(WriteProfileString("Tune 2", "value", "2", path));
    EXPECT_EQ(GetProfileString("DACS", "name", "", 64, path), "Freezer");
    EXPECT_EQ(GetProfileInt("DACS", "id", -1, path), 9);
    EXPECT_EQ(GetProfileString("DACS", "added", "", 64, path), "new");
    EXPECT_EQ(GetProfileInt("Tune 1", "value", -1, path), 8);
    EXPECT_EQ(GetProfileInt("Tune 2", "value", -1, path), 2);
    // The mark is present after the writes exactly when the original text began with it.
    EXPECT_EQ(ReadTextFile(path).rfind("\xEF\xBB\xBF", 0) == 0,
              std::string(c.text).rfind("\xEF\xBB\xBF", 0) == 0);
  }
}

// As the classic functions did, a default loses its trailing blanks; a stored value does not
// need to, and the default's leading blanks stay.
TEST_F(ProfileTest, DefaultsLoseTrailingBlanks) {
  const std::string path = PathOf("device.ini");
  WriteTextFile(path, "[DACS]\r\nquoted=\"kept  \"\r\n");
  struct DefaultCase {
    const char* default_value;
    size_t buffer_size;
    std::string expected;
  };
  // Trailing blanks are removed before the buffer cut, so "abc  " in a buffer of 3 gives "ab", and
  // an all-blank default gives "".
  const DefaultCase cases[] = {
      {"Celsius   ", 64, "Celsius"}, {"  lead ", 64, "  lead"}, {"   ", 64, ""},
      {"a b  ", 64, "a b"},          {"abc  ", 3, "ab"},        {"", 64, ""},
  };
  for (const DefaultCase& c : cases) {
    EXPECT_EQ(GetProfileString("DACS", "missing", c.default_value, c.buffer_size, path), c.expected)
        << "'" << c.default_value << "'";
    // The same trimming applies when the file does not exist at all.
    EXPECT_EQ(
        GetProfileString("DACS", "missing", c.default_value, c.buffer_size, PathOf("no-such.ini")),
        c.expected);
  }
  // A quoted stored value keeps its trailing blanks, unlike a default.
  EXPECT_EQ(GetProfileString("DACS", "quoted", "x  ", 64, path), "kept  ");
}

TEST_F(ProfileTest, WritesChangeOnlyTheirOwnLine) {
  struct WriteCase {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file yet
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  };
  const std::string other_bytes =
      "; settings of the freezer\r\n"
      "[A]\r\n"
      "  b = old ; not a comment\r\n"
      "c=3\n"
      "; trailing comment of A\r\n"
      "\r\n"
      "[ B ]\r\n"
      "x=1\r\n";
  // A replaced line is rewritten whole as key=value, with the file's spelling of the key and
  // without its old blanks or ';' text. A new key goes after the section's last key line, ahead of
  // the comments and blank lines that follow it. Each added line ends in CR LF, and a last line
  // without a line end gets one first.
  const WriteCase cases[] = {
      {"key replaced in place, file's spelling kept", other_bytes, "a", "B", "new",
       "; settings of the freezer\r\n"
       "[A]\r\n"
       "b=new\r\n"
       "c=3\n"
       "; trailing comment of A\r\n"
       "\r\n"
       "[ B ]\r\n"
       "x=1\r\n"},
      {"new key after the section's last key", other_bytes, "A", "d", "4",
       "; settings of the freezer\r\n"
       "[A]\r\n"
       "  b = old ; not a comment\r\n"
       "c=3\n"
       "d=4\r\n"
       "; trailing comment of A\r\n"
       "\r\n"
       "[ B ]\r\n"
       "x=1\r\n"},
      {"new key in the last section", other_bytes, "b", "y", "2", other_bytes + "y=2\r\n"},
      {"new section at the end", other_bytes, "Tune 1", "name", "T",
       other_bytes + "[Tune 1]\r\nname=T\r\n"},
      {"new section after a last line without line end", std::string("[A]\na=1"), "B", "b", "2",
       "[A]\na=1\r\n[B]\r\nb=2\r\n"},
      {"new key after a last line without line end", std::string("[A]\r\na=1"), "A", "b", "2",
       "[A]\r\na=1\r\nb=2\r\n"},
      {"new key under a header without line end", std::string("[A]"), "A", "b", "2",
       "[A]\r\nb=2\r\n"},
      {"last key without line end replaced", std::string("[A]\r\na=1"), "A", "a", "2",
       "[A]\r\na=2\r\n"},
      {"only the first copy of a key is replaced", std::string("[A]\r\na=1\r\na=9\r\n"), "A", "a",
       "2", "[A]\r\na=2\r\na=9\r\n"},
      {"empty value", std::string("[A]\r\na=1\r\n"), "A", "a", "", "[A]\r\na=\r\n"},
      {"new file", std::nullopt, "DACS", "name", "Freezer", "[DACS]\r\nname=Freezer\r\n"},
  };
  // Each case writes its own file, so no case sees another's changes.
  int n = 0;
  for (const WriteCase& c : cases) {
    const std::string path = PathOf("write" + std::to_string(n++) + ".ini");
    if (c.before) WriteTextFile(path, *c.before);
    EXPECT_TRUE(WriteProfileString(c.section, c.key, c.value, path)) << c.what;
    EXPECT_EQ(ReadTextFile(path), c.after) << c.what;
    // Each written value also has to read back through GetProfileString.
    EXPECT_EQ(GetProfileString(c.section, c.key, "def", 256, path), c.value) << c.what;
  }
}

// A write does not create missing folders: the call fails and the folder stays absent.
TEST_F(ProfileTest, WriteIntoMissingFolderFails) {
  const std::string path = PathOf("no-such-folder/device.ini");
  EXPECT_FALSE(WriteProfileString("DACS", "name", "x", path));
  EXPECT_FALSE(std::filesystem::exists(PathOf("no-such-folder")));
}

TEST_F(ProfileTest, RefusedWritesLeaveTheFileAlone) {
  const std::string path = PathOf("device.ini");
  const std::string before = "[DACS]\r\nname=Freezer\r\n";
  WriteTextFile(path, before);
  struct RefusedCase {
    std::string section;
    std::string key;
    std::string value;
  };
  // Values may not hold CR, LF or NUL. Keys may not be empty, hold '=' or a line break, start with
  // ';', or be written as [name]. Section names may not be empty, hold ']' or a line break, or
  // start with '['.
  const RefusedCase cases[] = {
      {"DACS", "name", "two\r\nlines"},
      {"DACS", "name", "carriage\rreturn"},
      {"DACS", "name", "line\nfeed"},
      {"DACS", "name", std::string("nul\0byte", 8)},
      {"DACS", "na=me", "x"},
      {"DACS", "na\nme", "x"},
      {"DACS", "", "x"},
      {"DACS", ";name", "x"},
      {"DACS", "[name]", "x"},
      {"DA]CS", "name", "x"},
      {"[DACS", "name", "x"},
      {"DA\r\nCS", "name", "x"},
      {"", "name", "x"},
  };
  for (const RefusedCase& c : cases) {
    EXPECT_FALSE(WriteProfileString(c.section, c.key, c.value, path))
        << c.section << " / " << c.key << " / " << c.value;
  }
  EXPECT_EQ(ReadTextFile(path), before);
  // None of the refused writes leaves a temporary file behind in the folder.
  EXPECT_THAT(FolderEntries(), testing::ElementsAre("device.ini"));
  // A refused write to a file that does not exist yet creates no file.
  EXPECT_FALSE(WriteProfileString("DACS", "name", "a\nb", PathOf("new.ini")));
  EXPECT_FALSE(std::filesystem::exists(PathOf("new.ini")));
}

TEST_F(ProfileTest, ValuesReadBackWhole) {
  const std::string path = PathOf("values.ini");
  // Each of these values has to read back unchanged, including surrounding blanks and tabs, quote
  // characters, '=', ';', and text shaped like a section header.
  const std::string values[] = {
      "  leading",   "trailing  ",  "\tboth\t",  " ",     "\"quoted\"", "'single'",
      "\"",          "'",           "\"half",    "a=b=c", "; semi",     "[not a section]",
      "tab\tinside", "caf\xc3\xa9", "\"' mixed", "",
  };
  for (const std::string& value : values) {
    ASSERT_TRUE(WriteProfileString("S", "k", value, path)) << "[" << value << "]";
    EXPECT_EQ(GetProfileString("S", "k", "def", 256, path), value) << "[" << value << "]";
  }
  // Several keys written in turn all survive and the file holds one line each.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(WriteProfileString("S", "key" + std::to_string(i), std::to_string(i), path));
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(GetProfileInt("S", "key" + std::to_string(i), -1, path), i);
  }
  // Only the last value of k, the empty one, remains, since every write replaced the single k
  // line; the five new keys follow it in the order written.
  EXPECT_EQ(ReadTextFile(path), "[S]\r\nk=\r\nkey0=0\r\nkey1=1\r\nkey2=2\r\nkey3=3\r\nkey4=4\r\n");
}

// Makes the file's last change old enough that the cache trusts it without reading again.
void LetChangeAge() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

// Keeps inode, size and modification time, so that only the status change time differs.
void RewriteInPlaceKeepingTimes(const std::string& path, const std::string& content) {
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    // Opening for both input and output writes over the existing bytes without truncating the
    // file, and the asserts below require content of the old size.
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out << content;
  }
  // Putting back the old access and modification times leaves the status change time as the one
  // sign of the rewrite.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The cache may trust a file for a moment after checking it; another writer's change shows
// up within that moment, so the test polls with a generous deadline.
std::string PollUntil(const std::string& path, const std::string& wanted) {
  // The five-second deadline bounds the loop, so a change that never shows fails the expectation
  // instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string value;
  do {
    value = GetProfileString("S", "a", "", 64, path);
  } while (value != wanted && std::chrono::steady_clock::now() < deadline);
  return value;
}

TEST_F(ProfileTest, SeesChangesOfOtherWriters) {
  const std::string path = PathOf("shared.ini");
  WriteTextFile(path, "[S]\r\na=1\r\n");
  // Just written: same-size changes within the same timestamp tick must show too.
  EXPECT_EQ(GetProfileString("S", "a", "", 64, path), "1");
  // "2" has the length of "1", so the size stays the same and the file's times are restored.
  RewriteInPlaceKeepingTimes(path, "[S]\r\na=2\r\n");
  EXPECT_EQ(PollUntil(path, "2"), "2");

  // An old file, read from the cache, then changed without changing size or times.
  LetChangeAge();
  // The second of these two reads can come from the cache, so the rewrite below has to be caught
  // despite a cached copy.
  EXPECT_EQ(GetProfileString("S", "a", "", 64, path), "2");
  EXPECT_EQ(GetProfileString("S", "a", "", 64, path), "2");
  RewriteInPlaceKeepingTimes(path, "[S]\r\na=3\r\n");
  EXPECT_EQ(PollUntil(path, "3"), "3");

  // Replaced by another file (a new inode), then removed.
  LetChangeAge();
  EXPECT_EQ(GetProfileString("S", "a", "", 64, path), "3");
  WriteTextFile(path + ".new", "[S]\r\na=4\r\n");
  // The rename puts a different inode under the same name, which the cache has to notice.
  std::filesystem::rename(path + ".new", path);
  EXPECT_EQ(PollUntil(path, "4"), "4");
  std::filesystem::remove(path);
  // After removal the read falls back to the empty default.
  EXPECT_EQ(PollUntil(path, ""), "");
}

// Files first read while this process wrote another profile, then changed by another process:
// every one is read anew a few milliseconds later (none is trusted for ever).
TEST_F(ProfileTest, SeesChangesOfAnotherProcessAfterConcurrentOwnWrites) {
  constexpr int kFiles = 1000;
  auto path_of = [&](int i) { return PathOf("f" + std::to_string(i) + ".ini"); };
  // Long files take long to parse, which widens the window in which a write can come.
  std::string padding;
  for (int k = 0; k < 1000; ++k) padding += "pad" + std::to_string(k) + "=some value\r\n";
  for (int i = 0; i < kFiles; ++i) WriteTextFile(path_of(i), "[S]\r\na=old\r\n" + padding);
  LetChangeAge();

  // Eight threads keep writing their own files while the main thread reads the 1000 files for the
  // first time, so those first reads can overlap writes of this process.
  std::atomic<bool> reading{true};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      const std::string own = PathOf("own" + std::to_string(t) + ".ini");
      for (int i = 0; reading.load(); ++i) {
        EXPECT_TRUE(WriteProfileString("S", "n", std::to_string(i), own));
      }
    });
  }
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(GetProfileString("S", "a", "", 64, path_of(i)), "old");
  reading = false;
  for (std::thread& writer : writers) writer.join();

  // The shell rewrites every f*.ini from a separate process; "$0" is the folder passed as the
  // first word after the script.
  const testing_support::ProgramResult rewrite = testing_support::RunProgram(
      "/bin/sh",
      {"-c", "for f in \"$0\"/f*.ini; do printf '[S]\\r\\na=newer\\r\\n' >\"$f\"; done", folder_});
  ASSERT_EQ(rewrite.exit_code, 0) << rewrite.err;
  // Only 5 ms pass before the reads, so no file may still be trusted from its read during the
  // concurrent writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int stale = 0;
  for (int i = 0; i < kFiles; ++i) {
    if (GetProfileString("S", "a", "", 64, path_of(i)) != "newer") ++stale;
  }
  EXPECT_EQ(stale, 0);
}

TEST_F(ProfileTest, OwnWritesShowAtOnce) {
  const std::string path = PathOf("own.ini");
  WriteTextFile(path, "[S]\r\na=0\r\n");
  // The file is aged so the cache would trust its copy; each own write has to show on the very
  // next read anyway.
  LetChangeAge();
  EXPECT_EQ(GetProfileInt("S", "a", -1, path), 0);
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(WriteProfileString("S", "a", std::to_string(i), path));
    EXPECT_EQ(GetProfileInt("S", "a", -1, path), i);
  }
}

// Masks st_mode to the permission, set-id and sticky bits; a failed stat gives 0, which none of
// the expected modes equals.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(ProfileTest, FileAccessSetsMode) {
  const std::string secret = PathOf("secret.ini");
  // kOwnerOnly gives a new file mode 0600.
  ASSERT_TRUE(WriteProfileString("S", "password", "x", secret, FileAccess::kOwnerOnly));
  EXPECT_EQ(ModeOf(secret), 0600u);

  const std::string narrowed = PathOf("narrowed.ini");
  WriteTextFile(narrowed, "[S]\r\n");
  chmod(narrowed.c_str(), 0644);
  // An existing 0644 file is narrowed to 0600 when written with kOwnerOnly.
  ASSERT_TRUE(WriteProfileString("S", "password", "x", narrowed, FileAccess::kOwnerOnly));
  EXPECT_EQ(ModeOf(narrowed), 0600u);

  const std::string kept = PathOf("kept.ini");
  WriteTextFile(kept, "[S]\r\n");
  chmod(kept.c_str(), 0640);
  // A write without an access choice keeps the existing mode, 0640 here.
  ASSERT_TRUE(WriteProfileString("S", "a", "1", kept));
  EXPECT_EQ(ModeOf(kept), 0640u);

  const std::string fresh = PathOf("fresh.ini");
  ASSERT_TRUE(WriteProfileString("S", "a", "1", fresh));
  // A new file written without an access choice ends up 0644.
  EXPECT_EQ(ModeOf(fresh), 0644u);
}

TEST_F(ProfileTest, DeletesKeysAndSections) {
  const std::string path = PathOf("delete.ini");
  WriteTextFile(path,
                "; head\r\n"
                "[A]\r\n"
                "a=1\r\n"
                "B=2\n"
                "b=3\r\n"
                "c=4\r\n"
                "[B]\r\n"
                "b=5\r\n"
                "; about C\r\n"
                "[a]\r\n"
                "a=6\r\n"
                "[C]\r\n"
                "c=7");
  // The names match without regard to case, so both "B=2" and "b=3" go, while [B] keeps its b=5
  // and the later [a] keeps its a=6.
  EXPECT_TRUE(DeleteProfileKey("a", "b", path));
  EXPECT_EQ(GetProfileString("A", "b", "gone", 16, path), "gone");
  EXPECT_EQ(GetProfileInt("B", "b", -1, path), 5);
  EXPECT_EQ(ReadTextFile(path),
            "; head\r\n[A]\r\na=1\r\nc=4\r\n[B]\r\nb=5\r\n; about C\r\n[a]\r\na=6\r\n[C]\r\nc=7");

  const std::string after_key = ReadTextFile(path);
  // Deleting an absent key or section reports success and leaves the bytes as they were.
  EXPECT_TRUE(DeleteProfileKey("A", "missing", path));
  EXPECT_TRUE(DeleteProfileKey("Missing", "a", path));
  EXPECT_EQ(ReadTextFile(path), after_key);

  // Deleting A also removes the later [a] section, yet keeps the comment line before that header,
  // which belongs to [B].
  EXPECT_TRUE(DeleteProfileSection("A", path));
  EXPECT_FALSE(ProfileSectionExists("a", path));
  EXPECT_EQ(GetProfileInt("A", "a", -1, path), -1);
  EXPECT_THAT(GetProfileSectionNames(path), testing::ElementsAre("B", "C"));
  EXPECT_EQ(ReadTextFile(path), "; head\r\n[B]\r\nb=5\r\n; about C\r\n[C]\r\nc=7");

  // Removing the last section, whose last line had no line end, leaves the file ending with the
  // line before its header.
  EXPECT_TRUE(DeleteProfileSection("C", path));
  EXPECT_EQ(ReadTextFile(path), "; head\r\n[B]\r\nb=5\r\n; about C\r\n");

  // Deletes against a missing file succeed without creating it.
  EXPECT_TRUE(DeleteProfileKey("A", "a", PathOf("missing.ini")));
  EXPECT_TRUE(DeleteProfileSection("A", PathOf("missing.ini")));
  EXPECT_FALSE(std::filesystem::exists(PathOf("missing.ini")));
}

TEST_F(ProfileTest, ConcurrentWritersOfOneFileLoseNothing) {
  const std::string path = PathOf("busy.ini");
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    // Eight threads each write 20 distinct keys to one new file and read each back at once; the
    // final loop checks that no thread's write dropped a key of another.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(WriteProfileString("S", key, std::to_string(i), path));
        EXPECT_EQ(GetProfileInt("S", key, -1, path), i);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(GetProfileInt("S", "k" + std::to_string(t) + "_" + std::to_string(i), -1, path), i);
    }
  }
}

}  // namespace
}  // namespace platform

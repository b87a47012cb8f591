/*
 * Tests CDacsConfig, the store that reads dacs.cfg and the numbered device files it lists from one
 * configuration folder, keeps the devices in an ordered list, and saves them back. Each test works
 * inside a fresh TempHome and checks the disk by reading single profile keys with ReadInt and
 * ReadText or whole texts with ReadTextFile. A ScriptedPrompts object records the messages the
 * store shows, so a test can require that none appeared or that exactly the expected ones did. The
 * cases cover loads with missing or damaged inputs, the id and name rules of AddEntry, list
 * walking, how a save numbers files and sets permissions, and saves that must fail without
 * changing any file.
 */
#include "shared/dacs_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "platform/system_facts.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using config_fixture::Device;
using config_fixture::FileMode;
using config_fixture::ReadInt;
using config_fixture::ReadText;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

// Every test gets its own temporary home, so files written by one test are never seen by another;
// prompts_ lives as long as the test and collects every message shown in it.
class DacsConfigTest : public ::testing::Test {
 protected:
  std::string Folder() const { return home_.config(); }
  // dacs.cfg holds the settings and the device list; the device files sit beside it in the same
  // folder, named by number, for example 2.cfg.
  std::string Dacs() const { return Folder() + "/dacs.cfg"; }
  std::string File(const std::string& name) const { return Folder() + "/" + name; }

  // Saves `count` devices with ids 1..count through a store of its own.
  void SaveDevices(int count) {
    // A separate store is used so the test's own store keeps its state; the ASSERTs only end this
    // helper, and gtest still marks the test as failed.
    CDacsConfig store(Folder());
    for (int id = 1; id <= count; ++id) {
      // The names Dev1, Dev2 and so on, with ids 1 to count, are all distinct, so AddEntry never
      // refuses one as a duplicate.
      ASSERT_TRUE(store.AddEntry(Device(id, "Dev" + std::to_string(id))));
    }
    ASSERT_TRUE(store.Save(0));
  }

  testing_support::TempHome home_;
  platform::ScriptedPrompts prompts_;
};

// A missing dacs.cfg makes Load return false and leaves every default as it was: mail port 25,
// alarm port 80, empty texts, SSL off, and no message.
TEST_F(DacsConfigTest, LoadOfAFolderWithoutDacsCfgChangesNothing) {
  CDacsConfig store(Folder());
  EXPECT_FALSE(store.Load());
  EXPECT_EQ(store.GetCount(), 0);
  EXPECT_EQ(store.GetHeadPosition(), nullptr);
  EXPECT_EQ(store.GetSMTPTCPMailPort(), 25);
  EXPECT_EQ(store.GetMonitorServerAlarmTCPPort(), 80);
  EXPECT_EQ(store.GetSMTPServer(), "");
  EXPECT_EQ(store.GetServerDescription(), "");
  EXPECT_FALSE(store.IsSMTPUseSSL());
  EXPECT_TRUE(prompts_.texts().empty());
}

TEST_F(DacsConfigTest, LoadWithoutDevicesReadsEverySetting) {
  // The password is written in scrambled form, as a save would store it; the load must unscramble
  // it to give the plain text back.
  WriteTextFile(Dacs(),
                "[General]\r\nUpdatedOn=2022/06/13 10:11:12\r\nUpdatedBy=ops\r\n"
                "[DACSLIST]\r\nnumberDACS=0\r\nSMTPServer=mail.example\r\n"
                "SMTPUsername=alerts\r\nSMTPPassword=" +
                    CDacsConfig::ScramblePassword("hunter2") +
                    "\r\nSMTPUseSSL=1\r\nSMTPFromEmail=a@example\r\ncallKey=K9\r\n"
                    "SMTPLastGoodTest=06/13/2022\r\nserverDescription=Lab 4\r\n"
                    "SMTPTCPMailPort=-1\r\nMonitorServerAlarmTCPPort=8080\r\n");
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetCount(), 0);
  EXPECT_EQ(store.GetSMTPServer(), "mail.example");
  EXPECT_EQ(store.GetSMTPUsername(), "alerts");
  EXPECT_EQ(store.GetSMTPPassword(), "hunter2");
  EXPECT_TRUE(store.IsSMTPUseSSL());
  EXPECT_EQ(store.GetSMTPFromEmail(), "a@example");
  EXPECT_EQ(store.GetCallKey(), "K9");
  EXPECT_EQ(store.GetSMTPLastGoodTest(), "06/13/2022");
  EXPECT_EQ(store.GetServerDescription(), "Lab 4");
  // The stored -1 comes back as 25, the same value a missing key gives in the test above.
  EXPECT_EQ(store.GetSMTPTCPMailPort(), 25);
  EXPECT_EQ(store.GetMonitorServerAlarmTCPPort(), 8080);
  EXPECT_EQ(store.GetUpdatedOn(), "2022/06/13 10:11:12");
  EXPECT_EQ(store.GetUpdatedBy(), "ops");
}

// The text "1" is the only value that turns SSL on: "1 " in quotes, "true", "01" and an empty
// value all leave it off.
TEST_F(DacsConfigTest, OnlyTheExactTextOneTurnsSslOn) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true}, {"\"1 \"", false}, {"true", false}, {"01", false}, {"", false}};
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored);
    // dacs.cfg is rewritten before each case, and a new store loads it, so no setting carries over
    // from the previous case.
    WriteTextFile(Dacs(), "[DACSLIST]\r\nnumberDACS=0\r\nSMTPUseSSL=" + stored + "\r\n");
    CDacsConfig store(Folder());
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.IsSMTPUseSSL(), expected);
  }
}

// The key dacs1 holds 5, so the file read is 5.cfg; the record inside it has id 9, which shows
// that the file number and the device id are independent.
TEST_F(DacsConfigTest, TheValueOfADacsKeyNamesTheDeviceFile) {
  Device(9, "Nine").WriteDeviceFile(File("5.cfg"));
  WriteTextFile(Dacs(), "[DACSLIST]\r\nnumberDACS=1\r\ndacs1=5\r\n");
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.Load());
  CDacsEntry entry;
  ASSERT_TRUE(store.GetEntryAt(0, entry));
  EXPECT_EQ(entry.GetPseudoName(), "Nine");
  EXPECT_EQ(store.GetMaxId(), 9);
}

// A load that fails at a device still reads the settings and the devices listed after it, so
// that a following save cannot blank or drop them.
TEST_F(DacsConfigTest, FailedDeviceStillReadsTheSettings) {
  struct Case {
    const char* name;
    std::string dacs_keys;
    int max_id;  // the id of the incomplete file counts
  };
  // In every case the devices from dacs1 and dacs3 load, so the count is 2; only the third case
  // points dacs2 at 4.cfg, whose lone id=4 still raises the max id to 4.
  const std::vector<Case> cases = {
      {"missing dacs2", "numberDACS=3\r\ndacs1=1\r\ndacs3=3\r\n", 3},
      {"dacs2 of -1", "numberDACS=3\r\ndacs1=1\r\ndacs2=-1\r\ndacs3=3\r\n", 3},
      {"incomplete device file", "numberDACS=3\r\ndacs1=1\r\ndacs2=4\r\ndacs3=3\r\n", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device(1, "One").WriteDeviceFile(File("1.cfg"));
    Device(3, "Three").WriteDeviceFile(File("3.cfg"));
    WriteTextFile(File("4.cfg"), "[DACS]\r\nid=4\r\n");
    WriteTextFile(Dacs(), "[DACSLIST]\r\n" + c.dacs_keys +
                              "SMTPServer=mail.example\r\ncallKey=K9\r\n"
                              "serverDescription=Lab 4\r\nSMTPTCPMailPort=587\r\n");
    CDacsConfig store(Folder());
    // The call key is set before loading to show that the key read from the file replaces it even
    // though the load fails.
    store.SetCallKey("old key");
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.GetCount(), 2);
    EXPECT_EQ(store.GetMaxId(), c.max_id);
    EXPECT_EQ(store.GetSMTPServer(), "mail.example");
    EXPECT_EQ(store.GetCallKey(), "K9");
    EXPECT_EQ(store.GetServerDescription(), "Lab 4");
    EXPECT_EQ(store.GetSMTPTCPMailPort(), 587);
  }
}

// A dacs.cfg cut short before numberDACS, or at its '=': the load fails, yet every listed
// device and every setting is read, so that the next save keeps them all.
TEST_F(DacsConfigTest, AMissingOrBadCountStillReadsTheDevicesAndTheSettingsForTheNextSave) {
  // The count line is missing, negative, empty, not a number, or a lone minus sign; in every form
  // the load must still reach both listed devices and the later keys.
  for (const std::string count_line :
       {"", "numberDACS=-1\r\n", "numberDACS=\r\n", "numberDACS=abc\r\n", "numberDACS=-\r\n"}) {
    SCOPED_TRACE(count_line);
    // The folder is emptied each time because the previous round's save wrote 2.cfg and a valid
    // count.
    std::filesystem::remove_all(Folder());
    std::filesystem::create_directories(Folder());
    Device(1, "One").WriteDeviceFile(File("1.cfg"));
    Device(4, "Four").WriteDeviceFile(File("4.cfg"));
    // dacs2 comes before dacs1 in the file, yet the entry at index 1 is Four: the list follows the
    // key numbers, not the order of the lines.
    WriteTextFile(Dacs(), "[DACSLIST]\r\nSMTPServer=mail.example\r\ndacs2=4\r\ndacs1=1\r\n" +
                              count_line + "callKey=K9\r\nserverDescription=Lab 4\r\n");
    CDacsConfig store(Folder());
    EXPECT_FALSE(store.Load());
    ASSERT_EQ(store.GetCount(), 2);
    CDacsEntry second;
    ASSERT_TRUE(store.GetEntryAt(1, second));
    EXPECT_EQ(second.GetPseudoName(), "Four");
    EXPECT_EQ(store.GetMaxId(), 4);
    EXPECT_EQ(store.GetSMTPServer(), "mail.example");
    EXPECT_EQ(store.GetCallKey(), "K9");

    // The save renumbers by list position: One goes to 1.cfg and Four, with id 4, to 2.cfg, and it
    // writes the count 2 that the following load needs.
    ASSERT_TRUE(store.Save(0));
    CDacsConfig saved(Folder());
    ASSERT_TRUE(saved.Load());
    EXPECT_EQ(saved.GetCount(), 2);
    EXPECT_EQ(ReadInt(Dacs(), "DACSLIST", "numberDACS"), 2);
    EXPECT_EQ(ReadInt(File("2.cfg"), "DACS", "id"), 4);
    EXPECT_EQ(saved.GetSMTPServer(), "mail.example");
    EXPECT_EQ(saved.GetCallKey(), "K9");
    EXPECT_EQ(saved.GetServerDescription(), "Lab 4");
  }
  EXPECT_TRUE(prompts_.texts().empty());
}

// AddEntry refuses an id that is already taken, and a name that matches one already in the list
// when letter case is ignored; GetMaxId never goes down.
TEST_F(DacsConfigTest, AddEntryRefusesTakenIdsAndNamesInAnyCase) {
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.AddEntry(Device(5, "FREEZER1")));
  struct Case {
    CDacsEntry entry;
    bool added;
    int max_id;
  };
  // Adding id 3 leaves the max at 5, while adding id 12 raises it to 12; the two refused entries
  // change nothing.
  const std::vector<Case> cases = {
      {Device(6, "Freezer1"), false, 5},
      {Device(5, "Other"), false, 5},
      {Device(3, "Fridge"), true, 5},
      {Device(12, "Cold room"), true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.GetPseudoName());
    EXPECT_EQ(store.AddEntry(c.entry), c.added);
    EXPECT_EQ(store.GetMaxId(), c.max_id);
  }
  EXPECT_EQ(store.GetCount(), 3);

  // After the list is emptied the max id stays at 12, but id 12 and the name Freezer1 are both
  // accepted again, because the checks only look at entries still in the list.
  ASSERT_TRUE(store.RemoveAllEntries());
  EXPECT_EQ(store.GetCount(), 0);
  EXPECT_EQ(store.GetMaxId(), 12);
  EXPECT_TRUE(store.AddEntry(Device(12, "Freezer1")));
}

// Both files hold id 4. RemoveEntry drops the first one in list order, returns false for an id
// that is not in the list, and leaves the max id unchanged.
TEST_F(DacsConfigTest, RemoveEntryTakesOnlyTheFirstOfSharedIds) {
  Device(4, "First").WriteDeviceFile(File("1.cfg"));
  Device(4, "Second").WriteDeviceFile(File("2.cfg"));
  WriteTextFile(Dacs(), "[DACSLIST]\r\nnumberDACS=2\r\ndacs1=1\r\ndacs2=2\r\n");
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.Load());
  ASSERT_EQ(store.GetCount(), 2);
  EXPECT_FALSE(store.RemoveEntry(99));
  EXPECT_TRUE(store.RemoveEntry(4));
  CDacsEntry left;
  ASSERT_TRUE(store.GetEntryAt(0, left));
  EXPECT_EQ(left.GetPseudoName(), "Second");
  EXPECT_EQ(store.GetMaxId(), 4);
  EXPECT_TRUE(store.RemoveEntry(4));
  EXPECT_EQ(store.GetHeadPosition(), nullptr);
  EXPECT_EQ(store.GetMaxId(), 4);
}

TEST_F(DacsConfigTest, PositionsAndIndexesWalkTheListInOrder) {
  CDacsConfig store(Folder());
  // Entries stay in insertion order (7, 3, 5), not in id order.
  for (int id : {7, 3, 5}) ASSERT_TRUE(store.AddEntry(Device(id, "D" + std::to_string(id))));
  CDacsEntry entry;
  // The valid indexes run from 0 to count-1, so -1 and 3 are refused.
  EXPECT_FALSE(store.GetEntryAt(-1, entry));
  EXPECT_FALSE(store.GetEntryAt(3, entry));
  ASSERT_TRUE(store.GetEntryAt(0, entry));
  EXPECT_EQ(entry.GetId(), 7);
  ASSERT_TRUE(store.GetEntryAt(2, entry));
  EXPECT_EQ(entry.GetId(), 5);

  std::vector<int> ids;
  // GetNextEntry returns the entry at the position and moves the position on, setting it to
  // nullptr after the last entry; without that move this loop would never end.
  for (CDacsConfig::Position position = store.GetHeadPosition(); position != nullptr;) {
    ids.push_back(store.GetNextEntry(position).GetId());
  }
  EXPECT_EQ(ids, (std::vector<int>{7, 3, 5}));
}

// Device 7 is added first, so it goes to 1.cfg and device 3 to 2.cfg.
TEST_F(DacsConfigTest, SaveNumbersDeviceFilesByListPosition) {
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.AddEntry(Device(7, "Seven")));
  ASSERT_TRUE(store.AddEntry(Device(3, "Three")));
  ASSERT_TRUE(store.Save(0));

  const std::string computer = platform::ComputerName();
  // The device keys and the count are written twice: once under DACSLIST and once under a section
  // named after the computer.
  for (const std::string& section : {std::string("DACSLIST"), computer}) {
    SCOPED_TRACE(section);
    EXPECT_EQ(ReadInt(Dacs(), section, "dacs1"), 1);
    EXPECT_EQ(ReadInt(Dacs(), section, "dacs2"), 2);
    EXPECT_EQ(ReadInt(Dacs(), section, "numberDACS"), 2);
  }
  EXPECT_EQ(ReadInt(Dacs(), "NODELIST", "numberControlNodes"), 1);
  EXPECT_EQ(ReadText(Dacs(), "NODELIST", "Node1"), computer);
  const std::string address = platform::FirstIPv4Address();
  EXPECT_EQ(ReadText(Dacs(), "DACSLIST", "IPAddress"), address.empty() ? "192.168.0.1" : address);
  EXPECT_EQ(ReadInt(File("1.cfg"), "DACS", "id"), 7);
  EXPECT_EQ(ReadInt(File("2.cfg"), "DACS", "id"), 3);
  EXPECT_TRUE(prompts_.texts().empty());
}

// Saving 2 devices after 5 leaves 3.cfg to 5.cfg and the keys dacs3 to dacs5 in place, but the
// count of 2 limits what the next load reads.
TEST_F(DacsConfigTest, SavingFewerDevicesLeavesHigherFilesButLoadStopsAtTheCount) {
  SaveDevices(5);
  SaveDevices(2);
  for (int i = 3; i <= 5; ++i) {
    EXPECT_TRUE(std::filesystem::exists(File(std::to_string(i) + ".cfg")));
    EXPECT_EQ(ReadInt(Dacs(), "DACSLIST", "dacs" + std::to_string(i)), i);
  }
  EXPECT_EQ(ReadInt(Dacs(), "DACSLIST", "numberDACS"), 2);
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.GetCount(), 2);
}

TEST_F(DacsConfigTest, SettingsSurviveASaveAndALoad) {
  CDacsConfig store(Folder());
  // The trailing blank checks that the password comes back exactly as set, with no trimming.
  const std::string password = "Pass word 1 ";  // 12 characters, the last a blank
  store.SetSMTPSettings("mail.example", "alerts@example", password, "Alarm <a@example>", true, 587);
  store.SetCallKey("CK-1");
  store.SetServerDescription(std::string(600, 'd'));
  store.SetSMTPLastGoodTest("06/13/2022");
  store.SetMonitorServerAlarmTCPPort(8080);
  ASSERT_TRUE(store.Save(0));
  // The password must not appear as plain text anywhere in the saved file.
  EXPECT_EQ(ReadTextFile(Dacs()).find(password), std::string::npos);
  EXPECT_EQ(FileMode(Dacs()), 0600);

  CDacsConfig loaded(Folder());
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(loaded.GetSMTPServer(), "mail.example");
  EXPECT_EQ(loaded.GetSMTPUsername(), "alerts@example");
  EXPECT_EQ(loaded.GetSMTPPassword(), password);
  EXPECT_EQ(loaded.GetSMTPFromEmail(), "Alarm <a@example>");
  EXPECT_TRUE(loaded.IsSMTPUseSSL());
  EXPECT_EQ(loaded.GetSMTPTCPMailPort(), 587);
  EXPECT_EQ(loaded.GetMonitorServerAlarmTCPPort(), 8080);
  EXPECT_EQ(loaded.GetCallKey(), "CK-1");
  EXPECT_EQ(loaded.GetSMTPLastGoodTest(), "06/13/2022");
  // The 600-character description comes back as only 511 characters.
  EXPECT_EQ(loaded.GetServerDescription(), std::string(511, 'd'));
}

// An existing dacs.cfg with mode 0644 is narrowed to 0600 by the save, not only a file the save
// creates.
TEST_F(DacsConfigTest, SaveNarrowsAnExistingDacsCfgToTheOwner) {
  WriteTextFile(Dacs(), "[DACSLIST]\r\nnumberDACS=0\r\n");
  std::filesystem::permissions(Dacs(), std::filesystem::perms(0644));
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.Save(0));
  EXPECT_EQ(FileMode(Dacs()), 0600);
}

TEST_F(DacsConfigTest, FailedSavesReportThemselvesOnlyThroughTheResult) {
  // A configuration folder that cannot exist: its parent is a file.
  WriteTextFile(home_.root() + "/plain", "x");
  // A folder under a regular file can never be created, so every save mode (0, 1 and 2) fails.
  CDacsConfig nowhere(home_.root() + "/plain/config");
  EXPECT_FALSE(nowhere.Save(0));
  EXPECT_FALSE(nowhere.Save(1));
  EXPECT_FALSE(nowhere.Save(2));

  // A record that is not valid stops the save with nothing written.
  SaveDevices(1);
  const std::string dacs_before = ReadTextFile(Dacs());
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.AddEntry(Device(1, "One")));
  // A default CDacsEntry is not valid, yet AddEntry accepts it; the save is what refuses it.
  ASSERT_TRUE(store.AddEntry(CDacsEntry()));
  EXPECT_FALSE(store.Save(0));
  EXPECT_EQ(ReadTextFile(Dacs()), dacs_before);
  // No 2.cfg and an unchanged dacs.cfg mean the save checks the records before it writes any file.
  EXPECT_FALSE(std::filesystem::exists(File("2.cfg")));
  // Only the snapshot notice was shown.
  ASSERT_EQ(prompts_.texts().size(), 1u);
  // An rfind starting at position 0 can only match at the start of the text, so this is a prefix
  // check.
  EXPECT_EQ(prompts_.texts()[0].rfind("This configuration will be stored permanently in ", 0), 0u);
}

// A text that no profile line can hold makes its write fail; only the server's write has a
// message of its own.
TEST_F(DacsConfigTest, AnUnwritableSettingEndsTheSaveAtItsStep) {
  // A line break in the server name fails with one message, "5 " followed by the dacs.cfg path; a
  // CR in the user name or an LF in the sender fails with no message at all.
  struct Case {
    const char* name;
    std::function<void(CDacsConfig&)> set;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"server",
       [](CDacsConfig& s) { s.SetSMTPSettings("mail\nexample", "u", "p", "f", false, 25); },
       {"5 " + Dacs()}},
      {"user", [](CDacsConfig& s) { s.SetSMTPSettings("m", "u\r", "p", "f", false, 25); }, {}},
      {"sender", [](CDacsConfig& s) { s.SetSMTPSettings("m", "u", "p", "f\n", false, 25); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is created inside the loop, so each case's messages are compared on their own.
    platform::ScriptedPrompts prompts;
    CDacsConfig store(Folder());
    ASSERT_TRUE(store.AddEntry(Device(1, "One")));
    c.set(store);
    EXPECT_FALSE(store.Save(0));
    EXPECT_EQ(prompts.texts(), c.messages);
    // 1.cfg is never created, so a failing setting ends the save before any device file is
    // written.
    EXPECT_FALSE(std::filesystem::exists(File("1.cfg")));
  }
}

// A valid record whose hardware id no profile line can hold.
CDacsEntry DeviceWithHardwareId(int id, const std::string& hardware_id) {
  // Only the id, the derived name and the hardware id change; the result of SetWithValidation is
  // not checked here.
  CDacsEntry entry;
  entry.SetWithValidation("Dev" + std::to_string(id), id, "10.0.0.10", 2000, 300, 900, 600, 1800, 8,
                          2, 60, "Celsius", "Temperature", "T", 2, hardware_id, 0, "1", "0",
                          "Probe");
  return entry;
}

// Every setting's write counts: one that cannot be stored fails the save, and nothing on
// disk changes.
TEST_F(DacsConfigTest, EveryUnstorableSettingFailsTheSaveWithNothingWritten) {
  struct Case {
    const char* name;
    std::function<void(CDacsConfig&)> set;
    bool in_snapshot;  // the snapshot writes it too
  };
  const std::vector<Case> cases = {
      {"last good test", [](CDacsConfig& s) { s.SetSMTPLastGoodTest("06-13\n2022"); }, true},
      {"voice key", [](CDacsConfig& s) { s.SetCallKey("CK\r\n"); }, true},
      {"description", [](CDacsConfig& s) { s.SetServerDescription("Lab\n4"); }, true},
      {"description NUL", [](CDacsConfig& s) { s.SetServerDescription(std::string("a\0b", 3)); },
       true},
      {"device", [](CDacsConfig& s) { s.AddEntry(DeviceWithHardwareId(10, "HW\n")); }, true},
  };
  // Two saved devices give the baseline. Every failed save below must leave dacs.cfg, 1.cfg and
  // the change history byte for byte as they were.
  SaveDevices(2);
  const std::string history = File("ChangeHistory.cfg");
  const std::string dacs_before = ReadTextFile(Dacs());
  const std::string device_before = ReadTextFile(File("1.cfg"));
  const std::string history_before = ReadTextFile(history);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDacsConfig store(Folder());
    ASSERT_TRUE(store.Load());
    // A reason is set so that a save that got through would add to ChangeHistory.cfg; its
    // unchanged text shows that nothing was written.
    store.SetChangeReason("a reason");
    c.set(store);
    EXPECT_FALSE(store.Save(0));
    // All cases are in the snapshot, so save mode 1 must fail as well.
    EXPECT_EQ(store.Save(1), !c.in_snapshot);
    EXPECT_EQ(ReadTextFile(Dacs()), dacs_before);
    EXPECT_EQ(ReadTextFile(File("1.cfg")), device_before);
    EXPECT_EQ(ReadTextFile(history), history_before);
    // 3.cfg would be the file of the device added in the "device" case, as the third in the list.
    EXPECT_FALSE(std::filesystem::exists(File("3.cfg")));
  }
  // A reason is made one line rather than refused: its NUL, like a line break, becomes a blank.
  CDacsConfig store(Folder());
  ASSERT_TRUE(store.Load());
  // The length 7 keeps the NUL inside the string; without the length the text would stop at "why".
  store.SetChangeReason(std::string("why\0not", 7));
  EXPECT_TRUE(store.Save(0));
  EXPECT_NE(ReadTextFile(history).find("Reason=why not\r\n"), std::string::npos);
}

// After a load that could not read a device file, a save keeps that file byte for byte after
// the devices of the list, and no new device gets an id that can still be read from it.
TEST_F(DacsConfigTest, ASaveAfterADamagedDeviceFileLosesNoDeviceAndReusesNoId) {
  struct Case {
    const char* name;
    int damaged;         // position and id of the damaged device
    std::string damage;  // its file's new content
    int max_id_after_load;
    bool id_free;  // no id can be read from the file
  };
  // Where the damaged file still has a readable id, that id stays taken. Where it does not, as in
  // the garbage case, the highest readable id is 2, and id 3 can be added again.
  const std::vector<Case> cases = {
      {"limits lost, middle", 2, "[DACS]\r\nid=2\r\npseudoName=Dev2\r\n", 3, false},
      {"limits lost, highest id", 3, "[DACS]\r\nid=3\r\npseudoName=Dev3\r\n", 3, false},
      {"no id at all", 3, "\x01\x02 garbage\r\n", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveDevices(3);
    const std::string damaged_name = std::to_string(c.damaged) + ".cfg";
    WriteTextFile(File(damaged_name), c.damage);

    CDacsConfig store(Folder());
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.GetCount(), 2);
    EXPECT_EQ(store.GetUnreadableDeviceFiles(), std::vector<std::string>{damaged_name});
    EXPECT_EQ(store.GetMaxId(), c.max_id_after_load);
    // The damaged device's id, where it can be read, is not free.
    EXPECT_EQ(store.AddEntry(Device(c.damaged, "Other")), c.id_free);
    // This removes the "Other" device only where it was accepted; in the other cases no entry has
    // that id, and nothing changes.
    store.RemoveEntry(c.damaged);
    // For example, in "limits lost, middle" the max is 3, so the new id is 4 and the files hold 1,
    // 3, 4; in "no id at all" the max is 2, so the new id is 3 and the files hold 1, 2, 3.
    const int new_id = store.GetMaxId() + 1;
    ASSERT_TRUE(store.AddEntry(Device(new_id, "New")));
    ASSERT_TRUE(store.Save(0));

    // The list's three devices, then the kept file, still listed.
    EXPECT_EQ(ReadInt(Dacs(), "DACSLIST", "numberDACS"), 4);
    EXPECT_EQ(ReadInt(Dacs(), "DACSLIST", "dacs4"), 4);
    EXPECT_EQ(ReadTextFile(File("4.cfg")), c.damage);
    std::vector<int> ids;
    for (int i = 1; i <= 3; ++i)
      ids.push_back(ReadInt(File(std::to_string(i) + ".cfg"), "DACS", "id"));
    std::vector<int> expected_ids;
    for (int id = 1; id <= 3; ++id) {
      if (id != c.damaged) expected_ids.push_back(id);
    }
    expected_ids.push_back(new_id);
    EXPECT_EQ(ids, expected_ids);

    // The next load keeps it again, and the ids stay taken.
    CDacsConfig again(Folder());
    // The kept copy fails to read again, so it is reported as unreadable and the three good
    // devices load.
    EXPECT_FALSE(again.Load());
    EXPECT_EQ(again.GetCount(), 3);
    EXPECT_EQ(again.GetUnreadableDeviceFiles(), std::vector<std::string>{"4.cfg"});
    EXPECT_EQ(again.GetMaxId(), new_id);
    // The folder is removed so that the next case's SaveDevices starts from an empty folder.
    std::filesystem::remove_all(Folder());
  }
}

// Scrambling changes this 12-character text but leaves its characters from position 8 onward as
// they are, and scrambling the result again gives back the original.
TEST(ScrambleTest, TheStoreUsesTheSharedScrambler) {
  const std::string password = "0123456789ab";
  const std::string scrambled = CDacsConfig::ScramblePassword(password);
  EXPECT_NE(scrambled, password);
  EXPECT_EQ(scrambled.substr(8), "89ab");
  EXPECT_EQ(CDacsConfig::ScramblePassword(scrambled), password);
}

}  // namespace

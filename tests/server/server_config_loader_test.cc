/*
 * Tests the server's configuration loader against files written into a temporary home folder.
 * ReadDeviceFile is checked on one device file at a time. Load is checked on a whole folder, where
 * dacs.cfg gives the device count, the dacsN keys, the call key and the mail settings. Mail
 * settings go to the process-wide CSmtpSettings, so tests mark it first to see whether a load
 * reached it. The last test saves through the utility's CDacsConfig, then loads the result with
 * both the utility and the server and compares them.
 */
#include "server/server_config_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "shared/dacs_config.h"
#include "shared/smtp_settings.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using config_fixture::Edits;
using config_fixture::kLimits;
using config_fixture::ReadCase;
using testing_support::WriteTextFile;

// Builds a device file whose keys all pass the server's rules. In these tests an edit with a
// string replaces that key's value and an edit with nullopt leaves the key out. `tunes` holds the
// Tune sections for the limits; with kLimits the entry gets high limit 8 and low limit 2, as the
// "complete file" case checks.
std::string DeviceFileText(int id, const Edits& edits = {}, const std::string& tunes = kLimits) {
  return config_fixture::DeviceFileText({{"id", std::to_string(id)},
                                         {"pseudoName", "Dev" + std::to_string(id)},
                                         {"IPAddress", "10.1.2.3"},
                                         {"IPPort", "2000"},
                                         {"logInterval", "300"},
                                         {"Stage1TempAlarmInterval", "300"},
                                         {"Stage2TempAlarmInterval", "900"},
                                         {"Stage1CommAlarmInterval", "600"},
                                         {"Stage2CommAlarmInterval", "1800"},
                                         {"Units", "Celsius"},
                                         {"MeasurementType", "Temperature"},
                                         {"MeroControlString", "T"},
                                         {"precision", "1"},
                                         {"CalibrationFactor", "0.5"},
                                         {"QCProduct", "Probe"},
                                         {"ScalarFactor", "1"},
                                         {"ScalarOffset", "0"},
                                         {"HardwareId", "HW"}},
                                        edits, tunes);
}

// Each test gets its own TempHome, so the dacs.cfg and N.cfg files written by one test are gone
// before the next.
class ServerConfigLoaderTest : public ::testing::Test {
 protected:
  std::string Folder() const { return home_.config(); }
  std::string File(const std::string& name) const { return Folder() + "/" + name; }

  // Marks the process-wide settings so that a test can tell whether a load touched them.
  static void MarkSmtpSettings() {
    // CSmtpSettings is a single instance that outlives each test, so a test that checks it must
    // mark it itself. Reading GetServer() as "mark" after a load proves the load never handed on
    // mail settings.
    CSmtpSettings::Instance().Set("mark", "mark", "mark", "mark", true, 1);
  }

  testing_support::TempHome home_;
};

TEST_F(ServerConfigLoaderTest, ReadDeviceFileFollowsTheServerRules) {
  // Each ReadCase holds a name, key edits, the Tune text, whether ReadDeviceFile must return true,
  // and an optional check. The check also runs on failing cases, to show how far the entry was
  // filled.
  const std::vector<ReadCase> cases = {
      {"complete file",
       {},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetId(), 4);
         EXPECT_EQ(e.GetPseudoName(), "Dev4");
         EXPECT_EQ(e.GetIPPort(), 2000);
         EXPECT_EQ(e.GetHighTempAlarm(), 8);
         EXPECT_EQ(e.GetLowTempAlarm(), 2);
         EXPECT_EQ(e.GetPrecision(), 1);
         EXPECT_EQ(e.GetCalibrationFactor(), 0.5f);
         // The file sets QCProduct, ScalarFactor, ScalarOffset and HardwareId, yet the server's
         // reader leaves all four empty. The round-trip test below therefore compares them only on
         // the utility's entries.
         EXPECT_EQ(e.GetQCProduct(), "");
         EXPECT_EQ(e.GetScalarFactor(), "");
         EXPECT_EQ(e.GetScalarOffset(), "");
         EXPECT_EQ(e.GetHardwareId(), "");
         EXPECT_TRUE(e.IsValid());
       }},
      {"no id", {{"id", std::nullopt}}, kLimits, false, nullptr},
      {"empty name", {{"pseudoName", ""}}, kLimits, false, nullptr},
      {"empty address", {{"IPAddress", ""}}, kLimits, false, nullptr},
      {"no port", {{"IPPort", std::nullopt}}, kLimits, false, nullptr},
      {"port -1", {{"IPPort", "-1"}}, kLimits, false, nullptr},
      {"long name and address cut",
       {{"pseudoName", "ABCDEFGHIJKL"}, {"IPAddress", std::string(45, 'h')}},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         // Names are cut to 9 characters and addresses to 39: "ABCDEFGHIJKL" (12) keeps
         // "ABCDEFGHI", and 45 'h' keep 39.
         EXPECT_EQ(e.GetPseudoName(), "ABCDEFGHI");
         EXPECT_EQ(e.GetIPAddress(), std::string(39, 'h'));
       }},
      {"only the older stage keys",
       {{"Stage1TempAlarmInterval", std::nullopt},
        {"Stage2TempAlarmInterval", std::nullopt},
        {"Stage1CommAlarmInterval", std::nullopt},
        {"Stage2CommAlarmInterval", std::nullopt},
        {"Stage1AlarmInterval", "600"},
        {"Stage2AlarmInterval", "1800"}},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         // With only the older keys, Stage1AlarmInterval=600 fills both stage-1 intervals and
         // Stage2AlarmInterval=1800 fills both stage-2 ones. Losing just one of the newer keys
         // instead fails, as the next case shows.
         EXPECT_EQ(e.GetStage1CommAlarmInterval(), 600);
         EXPECT_EQ(e.GetStage1TempAlarmInterval(), 600);
         EXPECT_EQ(e.GetStage2CommAlarmInterval(), 1800);
         EXPECT_EQ(e.GetStage2TempAlarmInterval(), 1800);
       }},
      {"a stage interval missing",
       {{"Stage1CommAlarmInterval", std::nullopt}},
       kLimits,
       false,
       nullptr},
      {"defaults",
       {{"logInterval", std::nullopt},
        {"precision", std::nullopt},
        {"Units", ""},
        {"MeasurementType", ""},
        {"MeroControlString", ""}},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         // A missing log interval becomes 600 and a missing precision 2. Empty Units,
         // MeasurementType and MeroControlString become "Celsius", "Temperature" and "T".
         EXPECT_EQ(e.GetLogInterval(), 600);
         EXPECT_EQ(e.GetPrecision(), 2);
         EXPECT_EQ(e.GetUnits(), "Celsius");
         EXPECT_EQ(e.GetMeasurementType(), "Temperature");
         EXPECT_EQ(e.GetMeroControlString(), "T");
       }},
      {"a stored precision of -1 stays",
       {{"precision", "-1"}},
       kLimits,
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetPrecision(), -1); }},
      {"calibration 0.1 in single precision",
       {{"CalibrationFactor", "0.1"}},
       kLimits,
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetCalibrationFactor(), 0.1f); }},
      {"calibration abc",
       {{"CalibrationFactor", "abc"}},
       kLimits,
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetCalibrationFactor(), 0.0f); }},
      {"calibration beyond a float",
       {{"CalibrationFactor", "1e39"}},
       kLimits,
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetCalibrationFactor(), 0.0f); }},
      {"calibration nan",
       {{"CalibrationFactor", "nan"}},
       kLimits,
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetCalibrationFactor(), 0.0f); }},
      {"a limit without value is -1",
       {},
       "[Tune 1]\r\nname=low_temp_alarm\r\n[Tune 2]\r\nname=high_temp_alarm\r\nvalue=-1\r\n",
       true,
       [](const CDacsEntry& e) {
         // A Tune section with a name but no value line sets that limit to -1. Both limits equal
         // at -1 still load, since only a high limit below the low one fails.
         EXPECT_EQ(e.GetLowTempAlarm(), -1);
         EXPECT_EQ(e.GetHighTempAlarm(), -1);
       }},
      {"a value of -999 leaves the limit unset",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=-999\r\n",
       false,
       nullptr},
      {"equal limits",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=8\r\n",
       true,
       nullptr},
      {"high below low",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=7\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=8\r\n",
       false,
       nullptr},
      {"sections 1 and 3 without 2",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n"
       "[Tune 3]\r\nname=low_temp_alarm\r\nvalue=2\r\n",
       false,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetLowTempAlarm(), -999); }},
      {"a third section overrides",
       {},
       std::string(kLimits) + "[Tune 3]\r\nname=low_temp_alarm\r\nvalue=-40\r\n",
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetLowTempAlarm(), -40); }},
  };
  // The same 1.cfg is rewritten for every case and read into a fresh entry, so no value carries
  // over from an earlier case.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTextFile(File("1.cfg"), DeviceFileText(4, c.edits, c.tunes));
    CDacsEntry entry;
    EXPECT_EQ(CServerConfigLoader::ReadDeviceFile(File("1.cfg"), entry), c.loads);
    if (c.check) c.check(entry);
  }
}

// Two early stops: no dacs.cfg at all, then a dacs.cfg with mail keys but no numberDACS. Neither
// may touch the mail settings.
TEST_F(ServerConfigLoaderTest, LoadFailsWithoutACountAndLeavesTheMailSettings) {
  MarkSmtpSettings();
  CServerConfigLoader missing(Folder());
  EXPECT_FALSE(missing.Load());
  WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\nSMTPServer=mail.example\r\n");
  CServerConfigLoader no_count(Folder());
  EXPECT_FALSE(no_count.Load());
  EXPECT_EQ(CSmtpSettings::Instance().GetServer(), "mark");

  // A count cut off at or after its '=' is no count, not zero devices.
  WriteTextFile(File("1.cfg"), DeviceFileText(1));
  // Each of these texts counts as a missing key, "-1" included; a count read as zero would instead
  // load as a valid empty list. The failure is the full path of dacs.cfg followed by ": key
  // numberDACS missing", which File() builds by putting the folder in front.
  for (const std::string count : {"", "-", "+", "abc", "-1"}) {
    SCOPED_TRACE(count);
    WriteTextFile(File("dacs.cfg"),
                  "[DACSLIST]\r\ndacs1=1\r\nSMTPServer=mail.example\r\n"
                  "numberDACS=" +
                      count + "\r\n");
    CServerConfigLoader bad_count(Folder());
    EXPECT_FALSE(bad_count.Load());
    EXPECT_EQ(bad_count.GetCount(), 0);
    EXPECT_EQ(bad_count.GetFailure(), File("dacs.cfg: key numberDACS missing"));
    EXPECT_EQ(CSmtpSettings::Instance().GetServer(), "mark");
  }
}

// numberDACS=0 is a valid, empty list, and the load still hands on the mail settings. The password
// is stored scrambled and comes back as "hunter2". SMTPTCPMailPort=-1 comes out as port 25. With
// no key for it in the file, the monitor alarm port reads 80.
TEST_F(ServerConfigLoaderTest, LoadWithoutDevicesHandsOnTheMailSettings) {
  MarkSmtpSettings();
  WriteTextFile(File("dacs.cfg"),
                "[DACSLIST]\r\nnumberDACS=0\r\nSMTPServer=mail.example\r\n"
                "SMTPUsername=alerts\r\nSMTPPassword=" +
                    CDacsConfig::ScramblePassword("hunter2") +
                    "\r\nSMTPFromEmail=a@example\r\nSMTPUseSSL=1\r\n"
                    "callKey=K9\r\nSMTPTCPMailPort=-1\r\n");
  CServerConfigLoader loader(Folder());
  ASSERT_TRUE(loader.Load());
  EXPECT_EQ(loader.GetHeadPosition(), nullptr);
  EXPECT_EQ(loader.GetCallKey(), "K9");
  EXPECT_EQ(loader.GetMonitorServerAlarmTCPPort(), 80);
  const CSmtpSettings& smtp = CSmtpSettings::Instance();
  EXPECT_EQ(smtp.GetUsername(), "alerts");
  EXPECT_EQ(smtp.GetPassword(), "hunter2");
  EXPECT_EQ(smtp.GetServer(), "mail.example");
  EXPECT_EQ(smtp.GetFromEmail(), "a@example");
  EXPECT_TRUE(smtp.GetUseSSL());
  EXPECT_EQ(smtp.GetPort(), 25);
}

// SSL is turned on only by the exact text "1". A leading zero, a word, a quoted value with a
// space, or an empty value all leave it off. Each load sets the flag from its own file.
TEST_F(ServerConfigLoaderTest, OnlyTheExactTextOneTurnsSslOn) {
  for (const std::string stored : {"01", "true", "\"1 \"", ""}) {
    SCOPED_TRACE(stored);
    WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\nnumberDACS=0\r\nSMTPUseSSL=" + stored + "\r\n");
    CServerConfigLoader loader(Folder());
    ASSERT_TRUE(loader.Load());
    EXPECT_FALSE(CSmtpSettings::Instance().GetUseSSL());
  }
}

// The position N, not the value of dacsN, picks N.cfg. Here dacs2=7 still loads 2.cfg (id 22) and
// never reads 7.cfg (id 77). GetNextEntry advances the position and sets it to nullptr after the
// last entry, which ends the loop.
TEST_F(ServerConfigLoaderTest, ThePositionNamesTheDeviceFile) {
  WriteTextFile(File("1.cfg"), DeviceFileText(11));
  WriteTextFile(File("2.cfg"), DeviceFileText(22));
  WriteTextFile(File("7.cfg"), DeviceFileText(77));
  WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\nnumberDACS=2\r\ndacs1=1\r\ndacs2=7\r\n");
  CServerConfigLoader loader(Folder());
  ASSERT_TRUE(loader.Load());
  std::vector<int> ids;
  for (auto position = loader.GetHeadPosition(); position != nullptr;) {
    ids.push_back(loader.GetNextEntry(position).GetId());
  }
  EXPECT_EQ(ids, (std::vector<int>{11, 22}));
}

// Device 2 fails in each case, while device 1 is valid. The count stays at 1 (the first device is
// kept), the call key stays empty and the mail settings keep their mark. So the devices are read
// before callKey and the SMTP keys.
TEST_F(ServerConfigLoaderTest, AFailingDeviceStopsTheLoadBeforeTheMailSettings) {
  struct Case {
    const char* name;
    std::string second_file;
    std::string dacs_keys;
  };
  const std::vector<Case> cases = {
      {"empty name", DeviceFileText(2, {{"pseudoName", ""}}), "dacs1=1\r\ndacs2=2\r\n"},
      {"no port", DeviceFileText(2, {{"IPPort", std::nullopt}}), "dacs1=1\r\ndacs2=2\r\n"},
      {"missing dacs2", DeviceFileText(2), "dacs1=1\r\ndacs3=3\r\n"},
      {"dacs2 of -1", DeviceFileText(2), "dacs1=1\r\ndacs2=-1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkSmtpSettings();
    WriteTextFile(File("1.cfg"), DeviceFileText(1));
    WriteTextFile(File("2.cfg"), c.second_file);
    WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\nnumberDACS=2\r\n" + c.dacs_keys +
                                        "SMTPServer=mail.example\r\ncallKey=K9\r\n");
    CServerConfigLoader loader(Folder());
    EXPECT_FALSE(loader.Load());
    EXPECT_EQ(loader.GetCount(), 1);
    EXPECT_EQ(loader.GetCallKey(), "");
    EXPECT_EQ(CSmtpSettings::Instance().GetServer(), "mark");
  }
}

// A failed load names the file and the key that stopped it, for the start-up log.
TEST_F(ServerConfigLoaderTest, AFailedLoadNamesTheFileAndTheKey) {
  struct Case {
    const char* name;
    std::optional<std::string> dacs_keys;    // after numberDACS=2; nullopt: no dacs.cfg at all
    std::optional<std::string> second_file;  // nullopt: no 2.cfg
    std::string failure;                     // after the folder and "/"
  };
  // Only the high limit is set, so the low limit is left unset and the load fails naming
  // low_temp_alarm.
  const std::string high_only = "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n";
  // High 1 below low 2 fails with a message naming both keys.
  const std::string crossed =
      "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=1\r\n"
      "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=2\r\n";
  const std::vector<Case> cases = {
      {"no dacs.cfg", std::nullopt, DeviceFileText(2), "dacs.cfg: file not found"},
      {"no count", "", DeviceFileText(2), "dacs.cfg: key numberDACS missing"},
      {"missing dacs2", "dacs1=1\r\n", DeviceFileText(2), "dacs.cfg: key dacs2 missing"},
      {"no device file", "dacs1=1\r\ndacs2=2\r\n", std::nullopt, "2.cfg: file not found"},
      {"no id", "dacs1=1\r\ndacs2=2\r\n", DeviceFileText(2, {{"id", std::nullopt}}),
       "2.cfg: key id missing"},
      {"empty name", "dacs1=1\r\ndacs2=2\r\n", DeviceFileText(2, {{"pseudoName", ""}}),
       "2.cfg: key pseudoName missing"},
      {"no address", "dacs1=1\r\ndacs2=2\r\n", DeviceFileText(2, {{"IPAddress", std::nullopt}}),
       "2.cfg: key IPAddress missing"},
      {"port -1", "dacs1=1\r\ndacs2=2\r\n", DeviceFileText(2, {{"IPPort", "-1"}}),
       "2.cfg: key IPPort missing"},
      {"no stage 2 of the value alarm", "dacs1=1\r\ndacs2=2\r\n",
       DeviceFileText(2, {{"Stage2TempAlarmInterval", std::nullopt}}),
       "2.cfg: key Stage2TempAlarmInterval missing"},
      {"no low limit", "dacs1=1\r\ndacs2=2\r\n", DeviceFileText(2, {}, high_only),
       "2.cfg: key low_temp_alarm missing (no Tune section sets it)"},
      {"high below low", "dacs1=1\r\ndacs2=2\r\n", DeviceFileText(2, {}, crossed),
       "2.cfg: key high_temp_alarm below key low_temp_alarm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed before each case so that a case wanting one absent does not see what
    // an earlier case wrote. Removing a file that is not there is not an error.
    std::filesystem::remove(File("dacs.cfg"));
    std::filesystem::remove(File("2.cfg"));
    WriteTextFile(File("1.cfg"), DeviceFileText(1));
    if (c.second_file) WriteTextFile(File("2.cfg"), *c.second_file);
    if (c.dacs_keys) {
      // An empty dacs_keys also drops the numberDACS line; this is how the "no count" case is
      // built.
      const std::string count = c.dacs_keys->empty() ? "" : "numberDACS=2\r\n";
      WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\n" + count + *c.dacs_keys);
    }
    CServerConfigLoader loader(Folder());
    EXPECT_FALSE(loader.Load());
    EXPECT_EQ(loader.GetFailure(), File(c.failure));
  }
  // After all those failures a complete folder loads, and a fresh loader reports an empty failure
  // text.
  WriteTextFile(File("2.cfg"), DeviceFileText(2));
  WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\nnumberDACS=2\r\ndacs1=1\r\ndacs2=2\r\n");
  CServerConfigLoader loader(Folder());
  EXPECT_TRUE(loader.Load());
  EXPECT_EQ(loader.GetFailure(), "");
}

// What the utility saves, the utility and the server load back the same.
TEST_F(ServerConfigLoaderTest, ASavedConfigurationWithOddValuesLoadsBackTheSame) {
  // The prompts object records any text shown through the prompts; the test ends by requiring that
  // saving and loading showed none.
  platform::ScriptedPrompts prompts;
  // An older device file: one stage-1 key for both alarms.
  WriteTextFile(File("1.cfg"), DeviceFileText(31, {{"Stage1TempAlarmInterval", std::nullopt},
                                                   {"Stage1CommAlarmInterval", std::nullopt},
                                                   {"Stage1AlarmInterval", "480"},
                                                   {"CalibrationFactor", "-0.3"}}));
  WriteTextFile(File("dacs.cfg"), "[DACSLIST]\r\nnumberDACS=1\r\ndacs1=1\r\n");

  CDacsConfig store(Folder());
  ASSERT_TRUE(store.Load());
  CDacsEntry cold;
  // The values sit at the edges: port 65535, a high limit of -1 over a low of -20, and a
  // calibration with more digits than a float keeps.
  ASSERT_TRUE(cold.SetWithValidation("Cold room", 32, "cold.example", 65535, 0, 60, 120, 120, -1,
                                     -20, 0, "Celsius", "Temperature", "T?", 3, "HW-32", 12.3456789,
                                     "1", "0", "Probe"));
  ASSERT_TRUE(store.AddEntry(cold));
  // Spaces inside and at the end of the 12-byte password must survive scrambling, saving and
  // loading.
  const std::string password = "abc def ghi ";
  ASSERT_EQ(password.size(), 12u);
  store.SetSMTPSettings("mail.example", "alerts", password, "Alarms <a@example>", true, 587);
  store.SetCallKey("CK 7");
  // The description is saved with 600 characters but loads back as 511.
  store.SetServerDescription(std::string(600, 'x'));
  ASSERT_TRUE(store.Save(0));

  // Two new loaders read only what Save wrote, one as the utility and one as the server.
  CDacsConfig utility(Folder());
  ASSERT_TRUE(utility.Load());
  CServerConfigLoader server(Folder());
  ASSERT_TRUE(server.Load());

  EXPECT_EQ(utility.GetSMTPPassword(), password);
  EXPECT_EQ(utility.GetServerDescription(), std::string(511, 'x'));
  EXPECT_EQ(utility.GetCallKey(), "CK 7");
  EXPECT_EQ(server.GetCallKey(), "CK 7");
  const CSmtpSettings& smtp = CSmtpSettings::Instance();
  EXPECT_EQ(smtp.GetPassword(), password);
  EXPECT_EQ(smtp.GetUsername(), "alerts");
  EXPECT_EQ(smtp.GetServer(), "mail.example");
  EXPECT_EQ(smtp.GetFromEmail(), "Alarms <a@example>");
  EXPECT_TRUE(smtp.GetUseSSL());
  EXPECT_EQ(smtp.GetPort(), 587);

  ASSERT_EQ(utility.GetCount(), 2);
  ASSERT_EQ(server.GetCount(), 2);
  auto utility_position = utility.GetHeadPosition();
  auto server_position = server.GetHeadPosition();
  // The older device comes first, then the added one, in the order of their positions.
  const CDacsEntry expected[] = {
      [] {
        CDacsEntry old;
        old.SetWithValidation("Dev31", 31, "10.1.2.3", 2000, 480, 900, 480, 1800, 8, 2, 300,
                              "Celsius", "Temperature", "T", 1, "HW", -0.3, "1", "0", "Probe");
        return old;
      }(),
      cold};
  for (const CDacsEntry& want : expected) {
    SCOPED_TRACE(want.GetPseudoName());
    const CDacsEntry u = utility.GetNextEntry(utility_position);
    const CDacsEntry s = server.GetNextEntry(server_position);
    // These fields must agree on the utility's entry, the server's entry and the expected entry.
    for (const CDacsEntry* got : {&u, &s}) {
      EXPECT_EQ(got->GetId(), want.GetId());
      EXPECT_EQ(got->GetPseudoName(), want.GetPseudoName());
      EXPECT_EQ(got->GetIPAddress(), want.GetIPAddress());
      EXPECT_EQ(got->GetIPPort(), want.GetIPPort());
      EXPECT_EQ(got->GetLogInterval(), want.GetLogInterval());
      EXPECT_EQ(got->GetStage1TempAlarmInterval(), want.GetStage1TempAlarmInterval());
      EXPECT_EQ(got->GetStage2TempAlarmInterval(), want.GetStage2TempAlarmInterval());
      EXPECT_EQ(got->GetStage1CommAlarmInterval(), want.GetStage1CommAlarmInterval());
      EXPECT_EQ(got->GetStage2CommAlarmInterval(), want.GetStage2CommAlarmInterval());
      EXPECT_EQ(got->GetHighTempAlarm(), want.GetHighTempAlarm());
      EXPECT_EQ(got->GetLowTempAlarm(), want.GetLowTempAlarm());
      EXPECT_EQ(got->GetUnits(), want.GetUnits());
      EXPECT_EQ(got->GetMeasurementType(), want.GetMeasurementType());
      EXPECT_EQ(got->GetMeroControlString(), want.GetMeroControlString());
      EXPECT_EQ(got->GetPrecision(), want.GetPrecision());
      EXPECT_TRUE(got->IsValid());
    }
    EXPECT_EQ(u.GetHardwareId(), want.GetHardwareId());
    EXPECT_EQ(u.GetQCProduct(), want.GetQCProduct());
    // The utility's calibration equals the saved text parsed back, so the saved value is exactly
    // FormatCalibrationFactor's text. The server's single-precision value must equal the
    // utility's.
    EXPECT_DOUBLE_EQ(u.CalibrationFactor,
                     ParseDecimalNumber(FormatCalibrationFactor(want.CalibrationFactor)));
    EXPECT_EQ(s.GetCalibrationFactor(), u.GetCalibrationFactor());
  }
  // Both positions reach nullptr after exactly the two entries, so neither side loaded an extra
  // device.
  EXPECT_EQ(utility_position, nullptr);
  EXPECT_EQ(server_position, nullptr);
  EXPECT_TRUE(prompts.texts().empty());
}

}  // namespace

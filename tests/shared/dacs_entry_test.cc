/*
 * Tests CDacsEntry, one device record: reading a device file's DACS keys and its Tune limit
 * sections, SetWithValidation and the validationFlags bits it sets, writing the file back, copy
 * and assignment, and the free helpers ParseDecimalNumber and FormatCalibrationFactor. The read
 * tests build a file from CompleteKeys plus each case's edits and Tune text, write it into a
 * TempHome, and read it into a fresh record. The validation tests start from an Arguments value
 * that passes every check and change one or more fields. A record must be valid for
 * WriteDeviceFile to write anything, which several tests check by looking for the file.
 */
#include "shared/dacs_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using config_fixture::Edits;
using config_fixture::kLimits;
using config_fixture::ReadCase;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

// Keys of a complete device file; a test case removes or replaces some.
std::map<std::string, std::string> CompleteKeys() {
  // Each value differs from the default a read would fill in (Fahrenheit rather than Celsius,
  // precision 1 rather than 2), so a test can tell a value that was read from a default.
  return {{"id", "4"},
          {"pseudoName", "Freezer1"},
          {"IPAddress", "10.1.2.3"},
          {"IPPort", "2000"},
          {"logInterval", "300"},
          {"Stage1TempAlarmInterval", "300"},
          {"Stage2TempAlarmInterval", "900"},
          {"Stage1CommAlarmInterval", "600"},
          {"Stage2CommAlarmInterval", "1800"},
          {"Units", "Fahrenheit"},
          {"MeasurementType", "Humidity"},
          {"MeroControlString", "H"},
          {"precision", "1"},
          {"CalibrationFactor", "0.5"},
          {"QCProduct", "Probe X"},
          {"HardwareId", "HW-77"}};
}

// The Tune sections are not among the keys; each case passes its own, usually kLimits.
std::string DeviceFileText(const Edits& edits, const std::string& tunes) {
  return config_fixture::DeviceFileText(CompleteKeys(), edits, tunes);
}

class DacsEntryTest : public ::testing::Test {
 protected:
  // Every read case reuses 1.cfg and overwrites it, so nothing from the previous case remains.
  std::string Path(const std::string& name = "1.cfg") const { return home_.config() + "/" + name; }

  testing_support::TempHome home_;
};

TEST_F(DacsEntryTest, ReadDeviceFileFollowsTheUtilityRules) {
  const std::vector<ReadCase> cases = {
      {"complete file",
       {},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetId(), 4);
         EXPECT_EQ(e.GetPseudoName(), "Freezer1");
         EXPECT_EQ(e.GetIPAddress(), "10.1.2.3");
         EXPECT_EQ(e.GetIPPort(), 2000);
         EXPECT_EQ(e.GetLogInterval(), 300);
         EXPECT_EQ(e.GetStage1TempAlarmInterval(), 300);
         EXPECT_EQ(e.GetStage2TempAlarmInterval(), 900);
         EXPECT_EQ(e.GetStage1CommAlarmInterval(), 600);
         EXPECT_EQ(e.GetStage2CommAlarmInterval(), 1800);
         EXPECT_EQ(e.GetHighTempAlarm(), 8);
         EXPECT_EQ(e.GetLowTempAlarm(), 2);
         EXPECT_EQ(e.GetUnits(), "Fahrenheit");
         EXPECT_EQ(e.GetMeasurementType(), "Humidity");
         EXPECT_EQ(e.GetMeroControlString(), "H");
         EXPECT_EQ(e.GetPrecision(), 1);
         EXPECT_DOUBLE_EQ(e.CalibrationFactor, 0.5);
         EXPECT_EQ(e.GetQCProduct(), "Probe X");
         EXPECT_EQ(e.GetHardwareId(), "HW-77");
         EXPECT_TRUE(e.IsValid());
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
         EXPECT_EQ(e.GetStage1TempAlarmInterval(), 600);
         EXPECT_EQ(e.GetStage1CommAlarmInterval(), 600);
         EXPECT_EQ(e.GetStage2TempAlarmInterval(), 1800);
         EXPECT_EQ(e.GetStage2CommAlarmInterval(), 1800);
       }},
      {"a stored -1 interval takes the older key",
       {{"Stage2CommAlarmInterval", "-1"}, {"Stage2AlarmInterval", "3600"}},
       kLimits,
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetStage2CommAlarmInterval(), 3600); }},
      {"a stage interval missing everywhere",
       {{"Stage2TempAlarmInterval", std::nullopt}},
       kLimits,
       false,
       [](const CDacsEntry& e) { EXPECT_FALSE(e.IsValid()); }},
      {"no id",
       {{"id", std::nullopt}},
       kLimits,
       false,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetId(), -1);
         EXPECT_EQ(e.GetPseudoName(), "");
         EXPECT_EQ(e.GetIPPort(), 0);
       }},
      {"defaults of port, interval and precision",
       {{"IPPort", std::nullopt}, {"logInterval", std::nullopt}, {"precision", std::nullopt}},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetIPPort(), -1);
         EXPECT_EQ(e.GetLogInterval(), 600);
         EXPECT_EQ(e.GetPrecision(), 2);
       }},
      {"empty measurement texts and no calibration",
       {{"Units", ""},
        {"MeasurementType", ""},
        {"MeroControlString", ""},
        {"CalibrationFactor", std::nullopt}},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetUnits(), "Celsius");
         EXPECT_EQ(e.GetMeasurementType(), "Temperature");
         EXPECT_EQ(e.GetMeroControlString(), "T");
         EXPECT_EQ(e.CalibrationFactor, 0.0);
       }},
      {"name and address cut to their buffers",
       {{"pseudoName", "ABCDEFGHIJ"}, {"IPAddress", std::string(40, 'h')}},
       kLimits,
       true,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetPseudoName(), "ABCDEFGHI");
         EXPECT_EQ(e.GetIPAddress(), std::string(39, 'h'));
       }},
      {"limits in the other order",
       {},
       "[Tune 1]\r\nname=low_temp_alarm\r\nvalue=-20\r\n"
       "[Tune 2]\r\nname=high_temp_alarm\r\nvalue=-5\r\n",
       true,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetLowTempAlarm(), -20);
         EXPECT_EQ(e.GetHighTempAlarm(), -5);
       }},
      {"one Tune section",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n",
       false,
       [](const CDacsEntry& e) {
         EXPECT_TRUE(e.IsValid());
         EXPECT_EQ(e.GetLowTempAlarm(), -1);
       }},
      {"high below low",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=1\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=2\r\n",
       false,
       [](const CDacsEntry& e) { EXPECT_TRUE(e.IsValid()); }},
      {"equal limits",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=5\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=5\r\n",
       true,
       nullptr},
      {"a third section overrides the first",
       {},
       std::string(kLimits) + "[Tune 3]\r\nname=high_temp_alarm\r\nvalue=30\r\n",
       true,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetHighTempAlarm(), 30); }},
      {"sections 1 and 3 without 2",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n"
       "[Tune 3]\r\nname=low_temp_alarm\r\nvalue=2\r\n",
       false,
       [](const CDacsEntry& e) { EXPECT_EQ(e.GetLowTempAlarm(), -1); }},
      {"a stored -1 is a real limit",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=-1\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=-20\r\n",
       true,
       [](const CDacsEntry& e) {
         EXPECT_EQ(e.GetHighTempAlarm(), -1);
         EXPECT_EQ(e.GetLowTempAlarm(), -20);
       }},
      {"a Tune section without value",
       {},
       "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=8\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\n",
       false,
       nullptr},
      {"a later section without value unsets its limit",
       {},
       std::string(kLimits) + "[Tune 3]\r\nname=low_temp_alarm\r\n",
       false,
       nullptr},
      {"a limit name in another case is not a limit",
       {},
       "[Tune 1]\r\nname=High_Temp_Alarm\r\nvalue=8\r\n"
       "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=2\r\n",
       false,
       nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTextFile(Path(), DeviceFileText(c.edits, c.tunes));
    CDacsEntry entry;
    EXPECT_EQ(entry.ReadDeviceFile(Path()), c.loads);
    // A case with no check only tests the read's result.
    if (c.check) c.check(entry);
  }
}

// The record is valid before the read, so the false from IsValid shows that a failed read clears
// it. The arguments also show the smallest values that pass: intervals 0 and 120, log interval 0.
TEST_F(DacsEntryTest, MissingFileFailsAndReadClearsValid) {
  CDacsEntry entry;
  ASSERT_TRUE(entry.SetWithValidation("A", 1, "h", 1, 0, 0, 120, 120, 2, 1, 0, "C", "T", "T", 2, "",
                                      0, "1", "0", ""));
  EXPECT_FALSE(entry.ReadDeviceFile(Path("missing.cfg")));
  EXPECT_FALSE(entry.IsValid());
}

// Only leading decimal text counts: a leading blank is skipped and anything after the number is
// ignored. nan, infinities, overflow such as 1e999, hex and a double sign all give 0.
TEST(ParseDecimalNumberTest, ReadsOnlyFiniteLeadingDecimals) {
  const std::vector<std::pair<const char*, double>> cases = {
      {"0", 0.0},    {"0.1", 0.1},   {"-2.5", -2.5}, {"+3", 3.0},  {"12abc", 12.0}, {"1e3", 1000.0},
      {".5", 0.5},   {"abc", 0.0},   {"", 0.0},      {"nan", 0.0}, {"inf", 0.0},    {"-inf", 0.0},
      {"0x10", 0.0}, {"1e999", 0.0}, {"--1", 0.0},   {" 7", 7.0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseDecimalNumber(text), expected);
  }
}

// Six significant digits: 12.3456789 is rounded to 12.3457. Exponent form is used from 1e6 upward
// and below 1e-4, so 0.0001 stays plain and 0.00001 becomes 1e-05.
TEST(FormatCalibrationFactorTest, SixSignificantDigits) {
  const std::vector<std::pair<double, const char*>> cases = {
      {0.0, "0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {12.3456789, "12.3457"},
      {1234567, "1.23457e+06"},
      {-1.25, "-1.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(FormatCalibrationFactor(value), expected);
}

// The arguments of a record that passes every check; a case changes one of them.
struct Arguments {
  std::string pseudoName = "Freezer1";
  int id = 3;
  std::string IPAddress = "192.168.1.20";
  int IPPort = 2000;
  int stage1_temp = 300;
  int stage2_temp = 900;
  int stage1_comm = 600;
  int stage2_comm = 1800;
  int high = 8;
  int low = 2;
  int logInterval = 60;
  std::string Units = "Celsius";
  std::string MeasurementType = "Temperature";
  std::string MeroControlString = "T";
  int precision = 2;
  std::string HardwareId = "HW1";
  double CalibrationFactor = 0.25;
  std::string ScalarFactor = "7";
  std::string ScalarOffset = "9";
  std::string QCProduct = "Probe";

  // Passes the fields in the order SetWithValidation takes them: value stage 1 and 2, comm stage 1
  // and 2, then high and low.
  bool Apply(CDacsEntry& entry) const {
    return entry.SetWithValidation(pseudoName, id, IPAddress, IPPort, stage1_temp, stage2_temp,
                                   stage1_comm, stage2_comm, high, low, logInterval, Units,
                                   MeasurementType, MeroControlString, precision, HardwareId,
                                   CalibrationFactor, ScalarFactor, ScalarOffset, QCProduct);
  }
};

// Each case sets only the bit of the check it breaks. Boundaries shown: a name of up to 9
// characters, an address of 1 to 39 characters not ending in ".0", ports 1 to 65535, comm stage 1
// of at least 120, each stage 1 no larger than its stage 2, value stages of 0 or more, high above
// low, a log interval of 0 or more, and non-empty measurement texts.
TEST(SetWithValidationTest, SetsTheBitOfEveryFailedCheck) {
  struct Case {
    const char* name;
    std::function<void(Arguments&)> change;
    int flags;
  };
  const std::vector<Case> cases = {
      {"all good", [](Arguments&) {}, 0},
      {"name of 9", [](Arguments& a) { a.pseudoName = "ABCDEFGHI"; }, 0},
      {"name of 10", [](Arguments& a) { a.pseudoName = "ABCDEFGHIJ"; }, kValidationName},
      {"empty host", [](Arguments& a) { a.IPAddress = ""; }, kValidationAddress},
      {"host of 39", [](Arguments& a) { a.IPAddress = std::string(39, 'h'); }, 0},
      {"host of 40", [](Arguments& a) { a.IPAddress = std::string(40, 'h'); }, kValidationAddress},
      {"only .0 at the end", [](Arguments& a) { a.IPAddress = "10.1.2.0"; }, kValidationAddress},
      {"earlier .0 too", [](Arguments& a) { a.IPAddress = "10.0.2.0"; }, 0},
      {"port 1", [](Arguments& a) { a.IPPort = 1; }, 0},
      {"port 65535", [](Arguments& a) { a.IPPort = 65535; }, 0},
      {"port 0", [](Arguments& a) { a.IPPort = 0; }, kValidationPort},
      {"port 65536", [](Arguments& a) { a.IPPort = 65536; }, kValidationPort},
      {"comm stage 1 of 120", [](Arguments& a) { a.stage1_comm = 120; }, 0},
      {"comm stage 1 of 119", [](Arguments& a) { a.stage1_comm = 119; }, kValidationAlarm},
      {"equal stages",
       [](Arguments& a) {
         a.stage1_comm = a.stage2_comm = 600;
         a.stage1_temp = a.stage2_temp = 300;
       },
       0},
      {"value stages reversed", [](Arguments& a) { a.stage1_temp = 901; }, kValidationAlarm},
      {"comm stages reversed", [](Arguments& a) { a.stage1_comm = 1801; }, kValidationAlarm},
      {"value stages of 0", [](Arguments& a) { a.stage1_temp = a.stage2_temp = 0; }, 0},
      // The editor offers no negative interval: -1 would read back as a missing key.
      {"value stage 1 of -1", [](Arguments& a) { a.stage1_temp = -1; }, kValidationAlarm},
      {"value stages of -5", [](Arguments& a) { a.stage1_temp = a.stage2_temp = -5; },
       kValidationAlarm},
      {"equal limits", [](Arguments& a) { a.low = a.high = 5; }, kValidationLimits},
      {"limits -1 and -20",
       [](Arguments& a) {
         a.high = -1;
         a.low = -20;
       },
       0},
      {"low limit -999", [](Arguments& a) { a.low = -999; }, kValidationLimits},
      {"high limit -999",
       [](Arguments& a) {
         a.high = -999;
         a.low = -1000;
       },
       kValidationLimits},
      {"log interval 0", [](Arguments& a) { a.logInterval = 0; }, 0},
      {"log interval -1", [](Arguments& a) { a.logInterval = -1; }, kValidationInterval},
      {"empty units", [](Arguments& a) { a.Units = ""; }, kValidationUnits},
      {"empty type", [](Arguments& a) { a.MeasurementType = ""; }, kValidationUnits},
      {"empty request", [](Arguments& a) { a.MeroControlString = ""; }, kValidationUnits},
      {"every check at once",
       [](Arguments& a) {
         a.pseudoName = "0123456789";
         a.IPAddress = "";
         a.IPPort = 0;
         a.stage1_comm = 10;
         // Setting low equal to high breaks only the limits check; together the seven failing
         // checks give 0xFE.
         a.low = a.high;
         a.logInterval = -5;
         a.Units = "";
       },
       0xFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arguments arguments;
    c.change(arguments);
    CDacsEntry entry;
    // Apply returns true only when no flag is set, and the record's flags are exactly the case's
    // bits.
    EXPECT_EQ(arguments.Apply(entry), c.flags == 0);
    EXPECT_EQ(entry.validationFlags, c.flags);
    EXPECT_EQ(entry.IsValid(), c.flags == 0);
  }
}

// A refused call changes neither the name nor the port of the earlier good values, but it makes
// the record invalid, so WriteDeviceFile writes nothing and does not create the file.
TEST(SetWithValidationTest, RefusalKeepsEarlierFieldsButMakesTheRecordUnwritable) {
  testing_support::TempHome home;
  CDacsEntry entry;
  ASSERT_TRUE(Arguments().Apply(entry));
  Arguments bad;
  bad.pseudoName = "Other";
  bad.IPPort = 0;
  EXPECT_FALSE(bad.Apply(entry));
  EXPECT_EQ(entry.GetPseudoName(), "Freezer1");
  EXPECT_EQ(entry.GetIPPort(), 2000);
  const std::string path = home.config() + "/1.cfg";
  EXPECT_FALSE(entry.WriteDeviceFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Every text field is tried with every text that cannot fit on one line; the field's own flag is
// set and nothing from the refused call is kept.
TEST(SetWithValidationTest, TextsThatAFileLineCannotHoldAreRefusedAndNothingIsWritten) {
  struct Field {
    const char* name;
    std::string Arguments::*text;
    int flag;
  };
  // ScalarFactor and ScalarOffset share kValidationProduct with QCProduct, and the three
  // measurement texts share kValidationUnits.
  const Field fields[] = {
      {"pseudoName", &Arguments::pseudoName, kValidationName},
      {"IPAddress", &Arguments::IPAddress, kValidationAddress},
      {"Units", &Arguments::Units, kValidationUnits},
      {"MeasurementType", &Arguments::MeasurementType, kValidationUnits},
      {"MeroControlString", &Arguments::MeroControlString, kValidationUnits},
      {"HardwareId", &Arguments::HardwareId, kValidationHardwareId},
      {"QCProduct", &Arguments::QCProduct, kValidationProduct},
      {"ScalarFactor", &Arguments::ScalarFactor, kValidationProduct},
      {"ScalarOffset", &Arguments::ScalarOffset, kValidationProduct},
  };
  testing_support::TempHome home;
  const std::string path = home.config() + "/1.cfg";
  for (const Field& field : fields) {
    for (const auto& [kind, text] : config_fixture::NotOneLineTexts()) {
      SCOPED_TRACE(std::string(field.name) + ", " + kind);
      CDacsEntry entry;
      ASSERT_TRUE(Arguments().Apply(entry));
      Arguments bad;
      // Sets the named field through its member pointer, so one loop covers all nine text fields.
      bad.*field.text = text;
      EXPECT_FALSE(bad.Apply(entry));
      EXPECT_EQ(entry.validationFlags, field.flag);
      EXPECT_FALSE(entry.IsValid());
      // The hardware id stays HW1 even when another field is the bad one, which shows that the
      // refused call stored none of its values.
      EXPECT_EQ(entry.GetHardwareId(), "HW1");
      EXPECT_FALSE(entry.WriteDeviceFile(path));
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// Copy construction copies the flags. Assignment copies the fields but keeps the target's flags,
// yet IsValid then reports true even with kValidationUnits set. Self-assignment leaves both
// unchanged.
TEST(DacsEntryCopyTest, AssignmentKeepsTheTargetsFlagsCopyConstructionCopiesThem) {
  CDacsEntry source;
  Arguments bad;
  bad.IPPort = 0;
  bad.Apply(source);
  ASSERT_EQ(source.validationFlags, kValidationPort);
  CDacsEntry good;
  ASSERT_TRUE(Arguments().Apply(good));

  CDacsEntry copy(source);
  EXPECT_EQ(copy.validationFlags, kValidationPort);

  CDacsEntry target;
  target.validationFlags = kValidationUnits;
  target = good;
  EXPECT_EQ(target.validationFlags, kValidationUnits);
  EXPECT_TRUE(target.IsValid());
  EXPECT_EQ(target.GetPseudoName(), "Freezer1");
  EXPECT_DOUBLE_EQ(target.CalibrationFactor, 0.25);

  CDacsEntry& same = target;
  target = same;
  EXPECT_EQ(target.GetPseudoName(), "Freezer1");
  EXPECT_EQ(target.validationFlags, kValidationUnits);
}

// A default record has no flags set and is still not valid, so it cannot be written until
// SetWithValidation accepts values.
TEST(DacsEntryDefaultTest, EveryFieldHasAValue) {
  const CDacsEntry entry;
  EXPECT_FALSE(entry.IsValid());
  EXPECT_EQ(entry.validationFlags, 0);
  EXPECT_EQ(entry.CalibrationFactor, 0.0);
  EXPECT_EQ(entry.GetId(), 0);
  EXPECT_EQ(entry.GetStage1CommAlarmInterval(), 0);
  EXPECT_EQ(entry.GetHighTempAlarm(), 0);
  EXPECT_EQ(entry.GetLowTempAlarm(), 0);
  EXPECT_EQ(entry.GetPseudoName(), "");
}

// The expected text fixes the key order. id is also written as currentConfigID, and ScalarFactor
// and ScalarOffset are written as 1 and 0, not the 7 and 9 passed in. The calibration factor is
// written with six significant digits and reads back as 12.3457, not the value set.
TEST_F(DacsEntryTest, WriteStoresTheFormatAndReadsBack) {
  Arguments arguments;
  arguments.high = -1;
  arguments.low = -20;
  arguments.CalibrationFactor = 12.3456789;
  CDacsEntry entry;
  ASSERT_TRUE(arguments.Apply(entry));
  ASSERT_TRUE(entry.WriteDeviceFile(Path()));
  EXPECT_EQ(entry.GetScalarFactor(), "1");
  EXPECT_EQ(entry.GetScalarOffset(), "0");

  const std::string text = ReadTextFile(Path());
  EXPECT_EQ(text,
            "[DACS]\r\nid=3\r\ncurrentConfigID=3\r\npseudoName=Freezer1\r\nactive=1\r\n"
            "enabled=1\r\nconfigType=2\r\nconfigTypeType=1\r\nlogInterval=60\r\n"
            "IPAddress=192.168.1.20\r\nIPPort=2000\r\nTelnet=0\r\nnumberAnalogInputs=1\r\n"
            "numberTuneParameters=2\r\nStage1TempAlarmInterval=300\r\n"
            "Stage2TempAlarmInterval=900\r\nStage1CommAlarmInterval=600\r\n"
            "Stage2CommAlarmInterval=1800\r\nQCProduct=Probe\r\nScalarFactor=1\r\n"
            "ScalarOffset=0\r\nUnits=Celsius\r\nMeasurementType=Temperature\r\n"
            "MeroControlString=T\r\nprecision=2\r\nHardwareId=HW1\r\n"
            "CalibrationFactor=12.3457\r\n"
            "[Tune 1]\r\nname=high_temp_alarm\r\nvalue=-1\r\n"
            "[Tune 2]\r\nname=low_temp_alarm\r\nvalue=-20\r\n");

  CDacsEntry read;
  ASSERT_TRUE(read.ReadDeviceFile(Path()));
  EXPECT_EQ(read.GetHighTempAlarm(), -1);
  EXPECT_EQ(read.GetLowTempAlarm(), -20);
  EXPECT_DOUBLE_EQ(read.CalibrationFactor, 12.3457);
  EXPECT_EQ(read.GetScalarFactor(), "1");
  EXPECT_EQ(read.GetQCProduct(), "Probe");
  EXPECT_EQ(read.GetHardwareId(), "HW1");
}

// The rewrite keeps keys it does not know, such as Comment and the older stage keys, and it keeps
// the Other section. It drops Tune 3 and the lowercase "tune 7", so section names are matched
// without regard to letter case when stale sections are removed.
TEST_F(DacsEntryTest, RewriteKeepsOlderKeysAndDropsStaleTuneSections) {
  WriteTextFile(Path(), DeviceFileText({{"Stage1TempAlarmInterval", std::nullopt},
                                        {"Stage2TempAlarmInterval", std::nullopt},
                                        {"Stage1CommAlarmInterval", std::nullopt},
                                        {"Stage2CommAlarmInterval", std::nullopt},
                                        {"Stage1AlarmInterval", "600"},
                                        {"Stage2AlarmInterval", "1800"},
                                        {"Comment", "kept"}},
                                       std::string(kLimits) +
                                           "[Tune 3]\r\nname=high_temp_alarm\r\nvalue=30\r\n"
                                           "[tune 7]\r\nname=low_temp_alarm\r\nvalue=-30\r\n"
                                           "[Other]\r\nx=1\r\n"));
  CDacsEntry entry;
  ASSERT_TRUE(entry.ReadDeviceFile(Path()));
  // Before the rewrite, the Tune 3 section sets the high limit to 30, as in the read table.
  ASSERT_EQ(entry.GetHighTempAlarm(), 30);
  Arguments arguments;
  arguments.high = 12;
  arguments.low = 4;
  ASSERT_TRUE(arguments.Apply(entry));
  ASSERT_TRUE(entry.WriteDeviceFile(Path()));

  const auto sections = platform::GetProfileSectionNames(Path());
  // Only Tune 1 and Tune 2 are left, written with the new limits; the Other section now comes
  // after them.
  EXPECT_EQ(sections, (std::vector<std::string>{"DACS", "Tune 1", "Tune 2", "Other"}));
  EXPECT_EQ(platform::GetProfileInt("DACS", "Stage1AlarmInterval", -1, Path()), 600);
  EXPECT_EQ(platform::GetProfileInt("DACS", "Stage2AlarmInterval", -1, Path()), 1800);
  EXPECT_EQ(platform::GetProfileString("DACS", "Comment", "", 100, Path()), "kept");
  // The newer stage key is added beside the older ones that were kept, with the value taken from
  // them.
  EXPECT_EQ(platform::GetProfileInt("DACS", "Stage1CommAlarmInterval", -1, Path()), 600);
  CDacsEntry read;
  ASSERT_TRUE(read.ReadDeviceFile(Path()));
  EXPECT_EQ(read.GetHighTempAlarm(), 12);
  EXPECT_EQ(read.GetLowTempAlarm(), 4);
}

TEST_F(DacsEntryTest, WriteIntoMissingFolderFails) {
  CDacsEntry entry;
  ASSERT_TRUE(Arguments().Apply(entry));
  // The write does not create missing folders, so a path under them fails.
  EXPECT_FALSE(entry.WriteDeviceFile(home_.config() + "/no/such/1.cfg"));
}

}  // namespace

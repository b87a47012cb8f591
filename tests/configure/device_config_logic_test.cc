/*
 * Drives DeviceConfigLogic through its dialog handlers, using an in-memory field store and
 * scripted prompts, to check what the device editor shows, accepts and refuses. Each test builds
 * the logic with an id, may hand it a stored record through SetEntry, and calls OnInitDialog to
 * fill the fields. It then edits texts and calls OnCbnSelchangeProduct, OnEnKillfocusMinOrMax or
 * OnBnClickedOk, and reads back the fields, the prompt texts and m_entry. The fixture points the
 * type list at a temporary folder holding a known types file. Tests that build their own
 * ScriptedPrompts expect the most recently built one to receive the messages.
 */
#include "configure/device_config_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/prompts.h"
#include "tests/fixtures/temp_home.h"
#include "tests/shared/config_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using L = DeviceConfigLogic;

// Has a header row and three types with CR LF endings. Two rows share the display name "Probe B",
// so the product list holds a duplicate, and choosing "Probe B" takes the first of them (Humidity,
// precision 1).
constexpr char kTypes[] =
    "Value Type,Units,Control String,Precision,Product\r\n"
    "Temperature,Celsius,T,2,Probe A\r\n"
    "Humidity,%RH,H,1,Probe B\r\n"
    "Pressure,kPa,P,3,Probe B\r\n";

// Every test starts with kTypes on disk, because the fixture writes it before any logic loads the
// list.
class DeviceConfigLogicTest : public ::testing::Test {
 protected:
  // The folder override must be set before any OnInitDialog, or the list would be read from the
  // real program folder.
  DeviceConfigLogicTest() : folder_(testing_support::MakeTempFolder("device-editor")) {
    CDeviceTypeList::SetProgramFolderForTesting(folder_);
    WriteTypes(kTypes);
  }
  // Clearing the override keeps later tests in the same process off the temporary folder. The
  // error_code overload of remove_all reports failure without throwing from a destructor.
  ~DeviceConfigLogicTest() override {
    CDeviceTypeList::SetProgramFolderForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Overwrites the types file. Only a list loaded afterwards sees the change, since a logic keeps
  // the list it first loaded (see ReopeningKeepsTheListLoadedFirst).
  void WriteTypes(const std::string& content) {
    testing_support::WriteTextFile(folder_ + "/deviceTypes.txt", content);
  }

  // Chooses `product` in the product list as a user would.
  void Choose(L& logic, const std::string& product) {
    // Sets the combo text first because the handler reads the chosen product from the fields, not
    // from an argument.
    fields_.texts[L::kProduct] = product;
    logic.OnCbnSelchangeProduct(fields_);
  }

  std::string Text(int id) { return fields_.texts[id]; }

  std::string folder_;
  MemoryExchangeFields fields_;
  // Collects every message shown during a test, so an empty texts() proves that no prompt
  // appeared.
  platform::ScriptedPrompts prompts_;
};

// A record as the store would hand it to the editor.
CDacsEntry StoredRecord(int stage1_comm, int stage2_comm, int stage1_value, int stage2_value) {
  // The argument order of SetWithValidation differs from this helper's: value intervals come
  // before comm intervals. The record has id 12, host fridge.lab, port 4001, high limit -20, low
  // limit -80, log interval 600, precision 1, hardware id HW-77 and calibration 0.5.
  CDacsEntry entry;
  // Fails the test when the record is refused, so no test runs on an invalid record by mistake.
  EXPECT_TRUE(entry.SetWithValidation("Freezer", 12, "fridge.lab", 4001, stage1_value, stage2_value,
                                      stage1_comm, stage2_comm, -20, -80, 600, "Celsius",
                                      "Temperature", "T", 1, "HW-77", 0.5, "1", "0", "Probe A"));
  return entry;
}

TEST_F(DeviceConfigLogicTest, ANewDeviceShowsTheDefaults) {
  // For a new device, the number given to the constructor is shown as its id.
  L logic(5);
  logic.OnInitDialog(fields_);

  // Loading a non-empty type list shows no message.
  EXPECT_THAT(prompts_.texts(), IsEmpty());
  EXPECT_EQ(Text(L::kIdentificationTitle), "Monitored Device Identification");
  EXPECT_EQ(Text(L::kNetworkTitle), "Network Data Source");
  EXPECT_EQ(Text(L::kRangeTitle), "Allowable Value Range");
  EXPECT_EQ(Text(L::kThresholdsTitle), "Alarm Time Thresholds");
  // The list is the custom entry, then an empty entry, then every display name in file order, with
  // duplicates kept.
  EXPECT_THAT(fields_.choices[L::kProduct],
              ElementsAre(L::kCustomProduct, "", "Probe A", "Probe B", "Probe B"));
  EXPECT_EQ(Text(L::kProduct), L::kCustomProduct);

  // The defaults in seconds are 2 h = 7200 and 12 h = 43200 for the value stages, and 1 h = 3600
  // and 2 h = 7200 for the comm stages. These are the intervals the accepted entry below reads
  // back.
  const std::pair<int, std::string> shown[] = {
      {L::kName, ""},
      {L::kId, "5"},
      {L::kHost, L::kPlaceholderHost},
      {L::kPort, "8088"},
      {L::kHardwareId, "Entry recommended"},
      {L::kValueType, ""},
      {L::kUnits, ""},
      {L::kPrecision, "0"},
      {L::kControlString, ""},
      {L::kSelectedProduct, ""},
      {L::kCalibrationFactor, "0"},
      {L::kMinimum, "2"},
      {L::kMaximum, "8"},
      {L::kValue1Hours, "2"},
      {L::kValue1Minutes, "0"},
      {L::kValue1Seconds, "0"},
      {L::kValue2Hours, "12"},
      {L::kValue2Minutes, "0"},
      {L::kComm1Hours, "1"},
      {L::kComm1Minutes, "0"},
      {L::kComm2Hours, "2"},
      {L::kComm2Minutes, "0"},
      {L::kComm2Seconds, "0"},
  };
  for (const auto& [id, text] : shown) EXPECT_EQ(Text(id), text) << "field " << id;
  // The name accepts at most 9 characters, which is the limit "name of ten" runs into.
  EXPECT_EQ(fields_.limits[L::kName], 9);
  // The measurement fields stay read-only until the custom product is chosen.
  for (int id : {L::kValueType, L::kUnits, L::kPrecision, L::kControlString}) {
    EXPECT_TRUE(fields_.IsReadOnly(id)) << "field " << id;
  }
}

// Without a chosen product the units stay empty, so Ok is refused with the units word alone.
TEST_F(DeviceConfigLogicTest, ANamedNewDeviceWithoutAProductLacksUnits) {
  L logic(1);
  logic.OnInitDialog(fields_);
  fields_.texts[L::kName] = "Freezer";
  EXPECT_FALSE(logic.OnBnClickedOk(fields_));
  EXPECT_THAT(prompts_.texts(), ElementsAre("Invalid data:Units or device type"));
}

// Choosing "Probe A" fills value type, units, control string and precision from the first row of
// kTypes.
TEST_F(DeviceConfigLogicTest, AnAcceptedNewDeviceHoldsTheFieldsAndTheHintBecomesEmpty) {
  L logic(7);
  logic.OnInitDialog(fields_);
  fields_.texts[L::kName] = "Freezer";
  Choose(logic, "Probe A");
  fields_.texts[L::kCalibrationFactor] = "-0.25";
  // ASSERT stops the test here, so the checks below never read an entry that was not accepted.
  ASSERT_TRUE(logic.OnBnClickedOk(fields_));
  EXPECT_THAT(prompts_.texts(), IsEmpty());

  const CDacsEntry& e = logic.m_entry;
  EXPECT_TRUE(e.IsValid());
  EXPECT_EQ(e.validationFlags, 0);
  EXPECT_EQ(e.GetId(), 7);
  EXPECT_EQ(e.GetPseudoName(), "Freezer");
  EXPECT_EQ(e.GetIPAddress(), L::kPlaceholderHost);
  EXPECT_EQ(e.GetIPPort(), 8088);
  // The "Entry recommended" hint shown in the field is not stored as a hardware id.
  EXPECT_EQ(e.GetHardwareId(), "");
  EXPECT_EQ(e.GetMeasurementType(), "Temperature");
  EXPECT_EQ(e.GetUnits(), "Celsius");
  EXPECT_EQ(e.GetMeroControlString(), "T");
  EXPECT_EQ(e.GetPrecision(), 2);
  EXPECT_EQ(e.GetQCProduct(), "Probe A");
  EXPECT_DOUBLE_EQ(e.CalibrationFactor, -0.25);
  EXPECT_EQ(e.GetLowTempAlarm(), 2);
  EXPECT_EQ(e.GetHighTempAlarm(), 8);
  // 2 h in the field × 3600 = 7200 s.
  EXPECT_EQ(e.GetStage1TempAlarmInterval(), 7200);
  EXPECT_EQ(e.GetStage2TempAlarmInterval(), 43200);
  EXPECT_EQ(e.GetStage1CommAlarmInterval(), 3600);
  EXPECT_EQ(e.GetStage2CommAlarmInterval(), 7200);
  // The log interval is 60 no matter what the form or record held; compare the 600 stored in
  // AnEditedRecord.
  EXPECT_EQ(e.GetLogInterval(), 60);
}

// Edits are applied on top of a form that would otherwise be accepted. A focus of 0 means no field
// was given focus.
struct OkCase {
  const char* what;
  std::vector<std::pair<int, std::string>> edits;
  std::vector<std::string> messages;
  int focus = 0;  // for the framework's prompts
};

// Every failed check in the invalid-data family is joined into one message, in the fixed order
// Alarm, IP, Port, Temp, Units. A blank host or name, or a field that does not parse, shows its
// own message alone. Parse and blank messages win over the joined message, and the host is checked
// before the name.
TEST_F(DeviceConfigLogicTest, RefusedOkShowsOneMessageInTheRightOrder) {
  const OkCase cases[] = {
      {"comm stage 1 of one minute",
       {{L::kComm1Hours, "0"}, {L::kComm1Minutes, "1"}},
       {"Invalid data:Alarm"}},
      {"equal limits", {{L::kMaximum, "2"}}, {"Invalid data:Temp"}},
      {"both",
       {{L::kComm1Hours, "0"}, {L::kComm1Minutes, "1"}, {L::kMaximum, "2"}},
       {"Invalid data:Alarm,Temp"}},
      {"port and stage interval",
       {{L::kPort, "0"}, {L::kValue1Hours, "13"}},
       {"Invalid data:Alarm,Port"}},
      {"every word in order",
       {{L::kValue1Hours, "13"},
        {L::kHost, "10.1.1.0"},
        {L::kPort, "0"},
        {L::kMaximum, "1"},
        {L::kUnits, ""}},
       {"Invalid data:Alarm,IP,Port,Temp,Units or device type"}},
      {"host ending in .0", {{L::kHost, "10.1.1.0"}}, {"Invalid data:IP"}},
      // No TCP port lies above 65535, whatever the record would take.
      {"port 65536", {{L::kPort, "65536"}}, {"Invalid data:Port"}},
      {"port 131071", {{L::kPort, "131071"}}, {"Invalid data:Port"}},
      {"negative value stage 2",
       {{L::kValue2Hours, "-1"}, {L::kValue1Hours, "-2"}},
       {"Invalid data:Alarm"}},
      // A negative interval would not read back.
      {"negative value stage 1", {{L::kValue1Hours, "-1"}}, {"Invalid data:Alarm"}},
      // 1200000 h wraps to 25032704 s in 32 bits, which would pass every check.
      {"interval beyond int", {{L::kValue2Hours, "1200000"}}, {"Invalid data:Alarm"}},
      {"all intervals beyond int",
       {{L::kValue1Hours, "600000"},
        {L::kValue2Hours, "600000"},
        {L::kComm1Hours, "600000"},
        {L::kComm2Hours, "600000"},
        {L::kPort, "0"}},
       {"Invalid data:Alarm,Port"}},
      {"empty host", {{L::kHost, ""}, {L::kMaximum, "1"}}, {"IP/Host must not be blank"}},
      {"empty name",
       {{L::kName, ""}, {L::kMaximum, "1"}},
       {"Your name for the monitored device must not be blank"}},
      {"host before name", {{L::kHost, ""}, {L::kName, ""}}, {"IP/Host must not be blank"}},
      {"minutes of 60",
       {{L::kValue2Minutes, "60"}, {L::kMaximum, "1"}},
       {"Enter an integer between 0 and 59."},
       L::kValue2Minutes},
      {"name of ten", {{L::kName, "Freezer 10"}}, {"Enter no more than 9 characters."}, L::kName},
      {"calibration no number",
       {{L::kCalibrationFactor, "1,5"}},
       {"Enter a number."},
       L::kCalibrationFactor},
      {"minimum no integer", {{L::kMinimum, "2.5"}}, {"Enter an integer."}, L::kMinimum},
      {"hours no integer", {{L::kComm2Hours, ""}}, {"Enter an integer."}, L::kComm2Hours},
  };
  // Each case gets fresh prompts, fields and logic, so no message or entry carries over from the
  // case before.
  for (const OkCase& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScriptedPrompts prompts;
    MemoryExchangeFields fields;
    L logic(3);
    logic.OnInitDialog(fields);
    fields.texts[L::kName] = "Freezer";
    // Choosing "Probe A" makes the measurement valid, so each case fails only through its own
    // edits.
    fields.texts[L::kProduct] = "Probe A";
    logic.OnCbnSelchangeProduct(fields);
    for (const auto& [id, text] : c.edits) fields.texts[id] = text;
    // A snapshot of the form as typed, used to prove that a refused Ok rewrites no field.
    const auto typed = fields.texts;

    EXPECT_FALSE(logic.OnBnClickedOk(fields));
    EXPECT_EQ(prompts.texts(), c.messages);
    EXPECT_EQ(fields.focused, c.focus);
    EXPECT_EQ(fields.texts, typed) << "the fields stay as typed";
    // For a new device, a refused Ok never fills m_entry.
    EXPECT_FALSE(logic.m_entry.IsValid());
  }
}

// Each interval in seconds is split as hours = s / 3600, minutes = remainder / 60, seconds = what
// is left. For example, 7230 gives 2 h 0 min 30 s, 86399 gives 23 h 59 min 59 s, 90 gives 0 h 1
// min 30 s, and 3600059 gives 1000 h 0 min 59 s.
TEST_F(DeviceConfigLogicTest, IntervalsSplitIntoHoursAndMinutesAndKeepTheirSeconds) {
  L logic(1);
  logic.SetEntry(StoredRecord(/*comm*/ 7230, 86399, /*value*/ 90, 3600 * 1000 + 59));
  logic.OnInitDialog(fields_);
  const std::pair<int, std::string> shown[] = {
      {L::kComm1Hours, "2"},     {L::kComm1Minutes, "0"},  {L::kComm1Seconds, "30"},
      {L::kComm2Hours, "23"},    {L::kComm2Minutes, "59"}, {L::kComm2Seconds, "59"},
      {L::kValue1Hours, "0"},    {L::kValue1Minutes, "1"}, {L::kValue1Seconds, "30"},
      {L::kValue2Hours, "1000"}, {L::kValue2Minutes, "0"}, {L::kValue2Seconds, "59"},
  };
  for (const auto& [id, text] : shown) EXPECT_EQ(Text(id), text) << "field " << id;

  // Prints the prompts on failure, so the refused check can be seen.
  ASSERT_TRUE(logic.OnBnClickedOk(fields_)) << ::testing::PrintToString(prompts_.texts());
  // Ok recombines the three fields: 2 × 3600 + 0 × 60 + 30 = 7230, so no second is lost in the
  // round trip.
  EXPECT_EQ(logic.m_entry.GetStage1CommAlarmInterval(), 7230);
  EXPECT_EQ(logic.m_entry.GetStage2CommAlarmInterval(), 86399);
  EXPECT_EQ(logic.m_entry.GetStage1TempAlarmInterval(), 90);
  EXPECT_EQ(logic.m_entry.GetStage2TempAlarmInterval(), 3600 * 1000 + 59);
}

TEST_F(DeviceConfigLogicTest, AnEditedRecordKeepsItsValuesAndGetsTheFixedLogInterval) {
  // The id 99 given here is ignored for an edited record; the record's own id 12 is shown and
  // kept.
  L logic(99);
  logic.SetEntry(StoredRecord(3600, 7200, 7200, 43200));
  logic.OnInitDialog(fields_);
  EXPECT_EQ(Text(L::kId), "12");
  EXPECT_EQ(Text(L::kHardwareId), "HW-77");
  EXPECT_EQ(Text(L::kSelectedProduct), "Probe A");
  // The product combo shows the custom entry even though the record names "Probe A". The stored
  // product appears only in the selected-product field.
  EXPECT_EQ(Text(L::kProduct), L::kCustomProduct);
  EXPECT_EQ(Text(L::kCalibrationFactor), "0.5");
  EXPECT_EQ(Text(L::kMinimum), "-80");
  fields_.texts[L::kName] = "Freezer2";
  ASSERT_TRUE(logic.OnBnClickedOk(fields_));
  const CDacsEntry& e = logic.m_entry;
  EXPECT_EQ(e.GetId(), 12);
  EXPECT_EQ(e.GetPseudoName(), "Freezer2");
  EXPECT_EQ(e.GetIPAddress(), "fridge.lab");
  EXPECT_EQ(e.GetIPPort(), 4001);
  EXPECT_EQ(e.GetHighTempAlarm(), -20);
  EXPECT_EQ(e.GetLowTempAlarm(), -80);
  EXPECT_EQ(e.GetPrecision(), 1);
  EXPECT_EQ(e.GetHardwareId(), "HW-77");
  EXPECT_EQ(e.GetQCProduct(), "Probe A");
  // The scalar factor and offset are not on the form, but they are carried over from the record.
  EXPECT_EQ(e.GetScalarFactor(), "1");
  EXPECT_EQ(e.GetScalarOffset(), "0");
  // The record's log interval of 600 is replaced by the fixed 60.
  EXPECT_EQ(e.GetLogInterval(), 60);
}

// Choosing the empty entry blanks value type and units and resets precision to "0". The control
// string becomes a single blank, and the previously selected product stays shown.
TEST_F(DeviceConfigLogicTest, ChoosingTheEmptyEntryClearsTheMeasurement) {
  L logic(1);
  logic.OnInitDialog(fields_);
  fields_.texts[L::kName] = "Freezer";
  Choose(logic, "Probe A");
  Choose(logic, "");
  EXPECT_EQ(Text(L::kValueType), "");
  EXPECT_EQ(Text(L::kUnits), "");
  EXPECT_EQ(Text(L::kPrecision), "0");
  EXPECT_EQ(Text(L::kControlString), " ");
  EXPECT_EQ(Text(L::kSelectedProduct), "Probe A");
  for (int id : {L::kValueType, L::kUnits, L::kPrecision, L::kControlString}) {
    EXPECT_TRUE(fields_.IsReadOnly(id)) << "field " << id;
  }
  // With empty units the form is refused, just as when no product was chosen.
  EXPECT_FALSE(logic.OnBnClickedOk(fields_));
  EXPECT_THAT(prompts_.texts(), ElementsAre("Invalid data:Units or device type"));
}

TEST_F(DeviceConfigLogicTest, ChoosingAProductThenCustomKeepsItsValuesEditable) {
  L logic(1);
  logic.OnInitDialog(fields_);
  fields_.texts[L::kName] = "Typed";  // typed before the choice: kept
  // Text typed before a choice is read back into the form, not replaced by defaults.
  Choose(logic, "Probe B");
  EXPECT_EQ(Text(L::kName), "Typed");
  EXPECT_EQ(Text(L::kValueType), "Humidity");  // the first "Probe B" in file order
  EXPECT_EQ(Text(L::kUnits), "%RH");
  EXPECT_EQ(Text(L::kPrecision), "1");
  EXPECT_EQ(Text(L::kControlString), "H");
  EXPECT_EQ(Text(L::kSelectedProduct), "Probe B");

  // Switching to custom keeps the values from "Probe B" and makes them editable, except precision.
  // Precision becomes "2" and stays read-only.
  Choose(logic, L::kCustomProduct);
  EXPECT_EQ(Text(L::kValueType), "Humidity");
  EXPECT_EQ(Text(L::kUnits), "%RH");
  EXPECT_EQ(Text(L::kControlString), "H");
  EXPECT_EQ(Text(L::kPrecision), "2");
  EXPECT_EQ(Text(L::kSelectedProduct), "Probe B");
  EXPECT_FALSE(fields_.IsReadOnly(L::kValueType));
  EXPECT_FALSE(fields_.IsReadOnly(L::kUnits));
  EXPECT_FALSE(fields_.IsReadOnly(L::kControlString));
  EXPECT_TRUE(fields_.IsReadOnly(L::kPrecision));

  fields_.texts[L::kUnits] = "%";
  // Edited units and the fixed precision 2 are stored, and the product stays "Probe B".
  ASSERT_TRUE(logic.OnBnClickedOk(fields_));
  EXPECT_EQ(logic.m_entry.GetUnits(), "%");
  EXPECT_EQ(logic.m_entry.GetPrecision(), 2);
  EXPECT_EQ(logic.m_entry.GetQCProduct(), "Probe B");
}

// A product choice first reads the whole form. A field that does not parse stops the choice before
// any product value is applied.
TEST_F(DeviceConfigLogicTest, AChoiceWithARefusedFieldLeavesTheFieldsAsTyped) {
  L logic(1);
  logic.OnInitDialog(fields_);
  fields_.texts[L::kMinimum] = "low";
  fields_.texts[L::kMaximum] = "9";
  Choose(logic, "Probe A");
  EXPECT_THAT(prompts_.texts(), ElementsAre("Enter an integer."));
  EXPECT_EQ(fields_.focused, L::kMinimum);
  EXPECT_EQ(Text(L::kMinimum), "low");
  EXPECT_EQ(Text(L::kMaximum), "9");
  EXPECT_EQ(Text(L::kValueType), "");
}

// Leaving either limit reads and rewrites every field in its normal form, including fields other
// than the one that lost focus. For example, "  -5 " becomes "-5" and "07" becomes "7".
TEST_F(DeviceConfigLogicTest, LeavingMinimumOrMaximumTakesAndShowsTheFields) {
  L logic(1);
  logic.OnInitDialog(fields_);
  fields_.texts[L::kMinimum] = "  -5 ";
  fields_.texts[L::kComm1Minutes] = "07";
  logic.OnEnKillfocusMinOrMax(fields_);
  EXPECT_EQ(Text(L::kMinimum), "-5");
  EXPECT_EQ(Text(L::kComm1Minutes), "7");
  EXPECT_THAT(prompts_.texts(), IsEmpty());

  fields_.texts[L::kMaximum] = "high";
  // On a field that does not parse, nothing is rewritten and that field gets focus.
  logic.OnEnKillfocusMinOrMax(fields_);
  EXPECT_THAT(prompts_.texts(), ElementsAre("Enter an integer."));
  EXPECT_EQ(fields_.focused, L::kMaximum);
  EXPECT_EQ(Text(L::kMaximum), "high");
}

TEST_F(DeviceConfigLogicTest, AnEmptyTypeListIsReportedAndLeavesTheTwoFirstEntries) {
  // A file with no rows and a file with only a header both count as an empty list.
  for (const char* content : {"", "header only\n"}) {
    SCOPED_TRACE(content);
    // Written before this iteration's OnInitDialog, so the new logic loads exactly this content.
    WriteTypes(content);
    platform::ScriptedPrompts prompts;
    MemoryExchangeFields fields;
    L logic(1);
    logic.OnInitDialog(fields);
    EXPECT_THAT(prompts.texts(), ElementsAre("QC product list not loaded."));
    EXPECT_THAT(fields.choices[L::kProduct], ElementsAre(L::kCustomProduct, ""));
  }
}

TEST_F(DeviceConfigLogicTest, ReopeningKeepsTheListLoadedFirst) {
  L logic(1);
  logic.OnInitDialog(fields_);
  // Replacing the file between two OnInitDialog calls on one logic has no effect.
  WriteTypes("h\nLevel,cm,L,1,Probe C\n");
  logic.OnInitDialog(fields_);
  EXPECT_THAT(fields_.choices[L::kProduct],
              ElementsAre(L::kCustomProduct, "", "Probe A", "Probe B", "Probe B"));
}

// The mask is turned into the "Invalid data:" prefix followed by one word per set bit, joined by
// commas in a fixed order.
TEST_F(DeviceConfigLogicTest, InvalidDataTextNamesEachBitInItsOrder) {
  EXPECT_EQ(L::InvalidDataText(kValidationName), "Invalid data:Name");
  EXPECT_EQ(L::InvalidDataText(kValidationInterval), "Invalid data:Log Interval");
  EXPECT_EQ(L::InvalidDataText(0xFE),
            "Invalid data:Alarm,IP,Log Interval,Name,Port,Temp,Units or device type");
  EXPECT_EQ(L::InvalidDataText(kValidationHardwareId | kValidationProduct),
            "Invalid data:Hardware ID,Product");
}

// Every one-line text field refuses multi-line content by its shown name, with focus on that
// field. The record handed in stays in m_entry unchanged.
TEST_F(DeviceConfigLogicTest, ATextFieldThatIsNotOneLineIsRefusedByNameAndNothingIsKept) {
  const std::pair<int, const char*> text_fields[] = {
      {L::kName, "Customer Device Name"},
      {L::kHost, "IP Address or DNS Hostname"},
      {L::kHardwareId, "MERO Unique Hardware ID"},
      {L::kValueType, "Value Type"},
      {L::kUnits, "Value Units"},
      {L::kControlString, "Control Character"},
      {L::kSelectedProduct, "QC Product Selected"},
  };
  for (const auto& [id, name] : text_fields) {
    for (const auto& [kind, text] : config_fixture::NotOneLineTexts()) {
      SCOPED_TRACE(std::string(name) + ", " + kind);
      platform::ScriptedPrompts prompts;
      L logic(7);
      logic.SetEntry(StoredRecord(600, 1800, 300, 900));
      // fields_ is shared across iterations. The test relies on each OnInitDialog refilling it
      // from the record, so the bad text from the last round is gone.
      logic.OnInitDialog(fields_);
      fields_.texts[id] = text;
      EXPECT_FALSE(logic.OnBnClickedOk(fields_));
      EXPECT_THAT(prompts.texts(),
                  ElementsAre("Enter one line of text for " + std::string(name) + "."));
      EXPECT_EQ(fields_.focused, id);
      // The record handed in is kept as it was.
      EXPECT_EQ(logic.m_entry.GetHardwareId(), "HW-77");
      EXPECT_EQ(logic.m_entry.GetPseudoName(), "Freezer");
      EXPECT_TRUE(logic.m_entry.IsValid());
    }
  }
}

}  // namespace

/*
 * Checks how CDeviceTypeList reads deviceTypes.txt from a program folder set for testing, how Find
 * picks an entry, how SplitCommaFields splits, and that the shipped resource file is complete.
 * Load writes the given content, reads it into a fresh list and flattens each entry into a
 * comparable Row. The cases show the format: the first line is always a header, empty lines are
 * skipped, and CR LF endings are stripped while a lone CR inside a line is kept. Fields are split
 * on every comma without trimming, and a line with fewer than three fields gives no entry.
 */
#include "configure/device_type_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/temp_home.h"

namespace {

using ::testing::ElementsAre;

// Holds only the entry fields the tests compare; the defaulted == compares every member.
struct Row {
  std::string display_name, value_type, units, control_string;
  int precision;
  bool operator==(const Row&) const = default;
};

// Lets gtest print a Row in failure messages instead of raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << '{' << row.display_name << '|' << row.value_type << '|' << row.units << '|'
       << row.control_string << '|' << row.precision << '}';
}

// Keeps the list's own order, so tests can check file order.
std::vector<Row> Rows(const CDeviceTypeList& list) {
  std::vector<Row> rows;
  for (const CDeviceTypeEntry& e : list.entries()) {
    rows.push_back({e.display_name, e.value_type, e.units, e.control_string, e.precision});
  }
  return rows;
}

class DeviceTypeListTest : public ::testing::Test {
 protected:
  DeviceTypeListTest() : folder_(testing_support::MakeTempFolder("device-types")) {
    CDeviceTypeList::SetProgramFolderForTesting(folder_);
  }
  ~DeviceTypeListTest() override {
    CDeviceTypeList::SetProgramFolderForTesting("");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A fresh list on every call matters because loading into the same list appends (see
  // LoadingTwiceHoldsEveryEntryTwice).
  std::vector<Row> Load(const std::string& content) {
    testing_support::WriteTextFile(folder_ + "/deviceTypes.txt", content);
    CDeviceTypeList list;
    list.LoadDeviceTypes("deviceTypes.txt");
    return Rows(list);
  }

  std::string folder_;
};

struct FileCase {
  const char* what;
  std::string content;
  std::vector<Row> rows;
};

// A missing display name or precision defaults to "" or 0. Precision is read from its leading
// integer: " 7" gives 7, "+4x" gives 4, and "x4" or empty gives 0. A value past the int range is
// clamped to 2147483647.
TEST_F(DeviceTypeListTest, ReadsEveryCaseOfTheFileFormat) {
  const Row probe{"Probe A", "Temperature", "Celsius", "T", 2};
  const FileCase cases[] = {
      {"five fields", "header\nTemperature,Celsius,T,2,Probe A\n", {probe}},
      {"CR LF lines", "header\r\nTemperature,Celsius,T,2,Probe A\r\n", {probe}},
      {"first line is always the header", "Temperature,Celsius,T,2,Probe A\n", {}},
      {"header only, no line feed", "Value Type,Units", {}},
      {"empty file", "", {}},
      {"last line without line feed", "h\nTemperature,Celsius,T,2,Probe A", {probe}},
      {"empty lines skipped", "h\n\nTemperature,Celsius,T,2,Probe A\n\n", {probe}},
      {"blank after comma kept",
       "h\nTemperature, Celsius,T,2,Probe A\n",
       {{"Probe A", "Temperature", " Celsius", "T", 2}}},
      {"two commas: three fields", "h\nHumidity,%RH,H\n", {{"", "Humidity", "%RH", "H", 0}}},
      {"four fields", "h\nHumidity,%RH,H,1\n", {{"", "Humidity", "%RH", "H", 1}}},
      {"one comma: no entry, later lines still read",
       "h\nHumidity,%RH\nTemperature,Celsius,T,2,Probe A\n",
       {probe}},
      {"sixth field ignored", "h\nTemperature,Celsius,T,2,Probe A,extra\n", {probe}},
      {"trailing comma: empty sixth field", "h\nA,B,C,3,Name,\n", {{"Name", "A", "B", "C", 3}}},
      {"empty fields", "h\n,,,,\n", {{"", "", "", "", 0}}},
      {"precision forms",
       "h\nA,B,C, 7,n1\nA,B,C,-3,n2\nA,B,C,+4x,n3\nA,B,C,x4,n4\nA,B,C,,n5\nA,B,C,99999999999,n6\n",
       {{"n1", "A", "B", "C", 7},
        {"n2", "A", "B", "C", -3},
        {"n3", "A", "B", "C", 4},
        {"n4", "A", "B", "C", 0},
        {"n5", "A", "B", "C", 0},
        {"n6", "A", "B", "C", 2147483647}}},
      {"lone CR inside a line kept", "h\nA,B\rB,C,1,N\n", {{"N", "A", "B\rB", "C", 1}}},
      {"UTF-8 passes through",
       "h\nTemperatur,\xc2\xb0"
       "C,T,1,F\xc3\xbchler\n",
       {{"F\xc3\xbchler", "Temperatur",
         "\xc2\xb0"
         "C",
         "T", 1}}},
  };
  for (const FileCase& c : cases) {
    // Prints the case name, since the rows alone do not show which case failed.
    EXPECT_EQ(Load(c.content), c.rows) << c.what;
  }
}

// A missing file is not an error here; it only leaves the list empty.
TEST_F(DeviceTypeListTest, MissingFileGivesAnEmptyList) {
  CDeviceTypeList list;
  list.LoadDeviceTypes("deviceTypes.txt");
  EXPECT_TRUE(list.empty());
}

// A second load appends without clearing, so every entry appears twice in file order.
TEST_F(DeviceTypeListTest, LoadingTwiceHoldsEveryEntryTwice) {
  testing_support::WriteTextFile(folder_ + "/deviceTypes.txt",
                                 "h\nTemperature,Celsius,T,2,Probe A\nHumidity,%RH,H,1,Probe B\n");
  CDeviceTypeList list;
  list.LoadDeviceTypes("deviceTypes.txt");
  list.LoadDeviceTypes("deviceTypes.txt");
  std::vector<std::string> names;
  for (const CDeviceTypeEntry& e : list.entries()) names.push_back(e.display_name);
  EXPECT_THAT(names, ElementsAre("Probe A", "Probe B", "Probe A", "Probe B"));
}

TEST_F(DeviceTypeListTest, AReadOnlyFileIsRead) {
  const std::string path = folder_ + "/deviceTypes.txt";
  testing_support::WriteTextFile(path, "h\nTemperature,Celsius,T,2,Probe A\n");
  // Mode 0444 allows reading only, so this passes only if loading never opens the file for
  // writing.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  CDeviceTypeList list;
  list.LoadDeviceTypes("deviceTypes.txt");
  EXPECT_EQ(list.entries().size(), 1u);
}

// Find compares the whole name exactly, with case and trailing blanks counted, and returns the
// first match or nullptr.
TEST_F(DeviceTypeListTest, FindGivesTheFirstEntryOfADisplayNameExactly) {
  testing_support::WriteTextFile(
      folder_ + "/deviceTypes.txt",
      "h\nTemperature,Celsius,T,2,Probe\nHumidity,%RH,H,1,Probe\nPressure,kPa,P,3,probe\n");
  CDeviceTypeList list;
  list.LoadDeviceTypes("deviceTypes.txt");
  ASSERT_NE(list.Find("Probe"), nullptr);
  EXPECT_EQ(list.Find("Probe")->value_type, "Temperature");
  EXPECT_EQ(list.Find("probe")->value_type, "Pressure");
  EXPECT_EQ(list.Find("PROBE"), nullptr);
  EXPECT_EQ(list.Find("Probe "), nullptr);
}

// Splitting n commas gives n + 1 fields, keeping blanks and empty fields; even an empty string
// gives one field.
TEST(SplitCommaFieldsTest, NCommasMakeNPlusOneFields) {
  EXPECT_THAT(CDeviceTypeList::SplitCommaFields(""), ElementsAre(""));
  EXPECT_THAT(CDeviceTypeList::SplitCommaFields("a"), ElementsAre("a"));
  EXPECT_THAT(CDeviceTypeList::SplitCommaFields(",a,"), ElementsAre("", "a", ""));
  EXPECT_THAT(CDeviceTypeList::SplitCommaFields(" a , b"), ElementsAre(" a ", " b"));
}

// A plain TEST, so it sets and resets the folder override itself instead of relying on a fixture.
TEST(ShippedDeviceTypesTest, EveryRowIsACompleteType) {
  CDeviceTypeList::SetProgramFolderForTesting(std::string(HALVORINE_SOURCE_DIR) + "/resources");
  CDeviceTypeList list;
  list.LoadDeviceTypes("deviceTypes.txt");
  CDeviceTypeList::SetProgramFolderForTesting("");
  ASSERT_GE(list.entries().size(), 3u);
  for (const CDeviceTypeEntry& e : list.entries()) {
    EXPECT_FALSE(e.display_name.empty());
    EXPECT_FALSE(e.value_type.empty()) << e.display_name;
    EXPECT_FALSE(e.units.empty()) << e.display_name;
    EXPECT_FALSE(e.control_string.empty()) << e.display_name;
    // Comparing Find against this entry's own address proves that no earlier entry has the same
    // display name.
    EXPECT_EQ(list.Find(e.display_name), &e) << "display names must be unique";
  }
}

}  // namespace

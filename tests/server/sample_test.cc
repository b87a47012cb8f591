#include "server/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace {

TEST(SampleTest, DefaultRecordIsEmpty) {
  CSample sample;
  EXPECT_TRUE(sample.IsEmpty());
  EXPECT_EQ(sample.GetTime(), 0);
  EXPECT_EQ(sample.GetValue(), 0.0f);
  EXPECT_EQ(sample.GetUnits(), "");
  sample.Set(1.5f, 100, "C", 0.5f);
  EXPECT_FALSE(sample.IsEmpty());
}

TEST(SampleTest, FormatLine) {
  struct Case {
    float value;
    int64_t time;
    const char* units;
    float calibration;
    const char* line;
  };
  const Case cases[] = {
      {4.5f, 1655123456, "Celsius", 0.0f, "1655123456   +4.50 Celsius +0.00\r\n"},
      {-18.25f, 1655123456, "Celsius", 0.0f, "1655123456  -18.25 Celsius +0.00\r\n"},
      // Wider than the field: written whole, no leading blanks.
      {1234.5f, 1655123456, "F", 0.0f, "1655123456 +1234.50 F +0.00\r\n"},
      {-0.004f, 1655123456, "F", 0.0f, "1655123456   -0.00 F +0.00\r\n"},
      {0.0f, 1655123456, "%RH", -1.5f, "1655123456   +0.00 %RH -1.50\r\n"},
      {4.5f, 12345, "C", 0.25f, "     12345   +4.50 C +0.25\r\n"},
      {4.5f, 12345678901, "C", 0.0f, "12345678901   +4.50 C +0.00\r\n"},
      {4.5f, 1655123456, "", 0.0f, "1655123456   +4.50  +0.00\r\n"},
  };
  for (const Case& c : cases) {
    CSample sample;
    sample.Set(c.value, c.time, c.units, c.calibration);
    EXPECT_EQ(sample.FormatLine(2), c.line);
  }
  CSample sample;
  sample.Set(4.5f, 1655123456, "Celsius", 0.0f);
  EXPECT_EQ(sample.FormatLine(2).size(), 34u);  // 32 characters and CR LF
}

TEST(SampleTest, ParseLineTakesTimeAndValueFromTheStart) {
  struct Case {
    const char* line;
    bool ok;
    int64_t time;
    float value;
  };
  const Case cases[] = {
      {"1655123456   +4.50 Celsius +0.00\r", true, 1655123456, 4.5f},
      {"1655123456  -18.25 Celsius +0.00", true, 1655123456, -18.25f},
      {" \t -5 -1.5e1 anything, at all", true, -5, -15.0f},
      {"+7 3", true, 7, 3.0f},
      {"2147483647 1.0", true, 2147483647, 1.0f},
      {"-2147483648 2.5", true, -2147483648LL, 2.5f},
      // Times are signed 32-bit: one more does not read.
      {"2147483648 1.0", false, 0, 0},
      {"12345678901   +4.50 C +0.00", false, 0, 0},
      {"", false, 0, 0},
      {"\r", false, 0, 0},
      {"1655123456", false, 0, 0},
      {"1655123456 Celsius", false, 0, 0},
      {"abc 1.0", false, 0, 0},
      {"#1655123456 1.0", false, 0, 0},
      // Beyond the float range: no reading the server could have written.
      {"1655123456 1e300", false, 0, 0},
      {"1655123456 -1e39", false, 0, 0},
      {"1655123456 3.4e38", true, 1655123456, 3.4e38f},
  };
  for (const Case& c : cases) {
    CSample sample;
    sample.Set(9.0f, 99, "u", 0.0f);
    EXPECT_EQ(sample.ParseLine(c.line), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(sample.GetTime(), c.time) << c.line;
      EXPECT_FLOAT_EQ(sample.GetValue(), c.value) << c.line;
    } else {
      // A line without a reading leaves the record as it was.
      EXPECT_EQ(sample.GetTime(), 99) << c.line;
      EXPECT_EQ(sample.GetValue(), 9.0f) << c.line;
    }
  }
}

TEST(SampleTest, FormattedLineReadsBack) {
  CSample written;
  written.Set(-18.25f, 1655123456, "Celsius", 1.0f);
  std::istringstream in(written.FormatLine(2));
  CSample read;
  ASSERT_TRUE(read.ReadLine(in));
  EXPECT_EQ(read.GetTime(), 1655123456);
  EXPECT_EQ(read.GetValue(), -18.25f);
  EXPECT_FALSE(read.IsEmpty());
  // Units and calibration are not read back.
  EXPECT_EQ(read.GetUnits(), "");
}

TEST(SampleTest, ReadLineWalksAStreamLineByLine) {
  std::istringstream in(
      "1000   +1.00 C +0.00\r\n"
      "garbage\r\n"
      "\r\n"
      "1002   +3.00 C +0.00\r\n"
      "1003   +4.00 C +0.00");  // last line without CR LF
  CSample sample;
  EXPECT_TRUE(sample.ReadLine(in));
  EXPECT_EQ(sample.GetTime(), 1000);
  EXPECT_FALSE(sample.ReadLine(in));
  EXPECT_FALSE(sample.ReadLine(in));
  EXPECT_EQ(sample.GetTime(), 1000);
  EXPECT_TRUE(sample.ReadLine(in));
  EXPECT_EQ(sample.GetTime(), 1002);
  EXPECT_TRUE(sample.ReadLine(in));
  EXPECT_EQ(sample.GetTime(), 1003);
  EXPECT_EQ(sample.GetValue(), 4.0f);
  EXPECT_FALSE(sample.ReadLine(in));  // end of file
  EXPECT_EQ(sample.GetTime(), 1003);
}

TEST(SampleTest, WireFormIsLowTimeBitsThenSingleLittleEndian) {
  struct Case {
    int64_t time;
    float value;
    CSample::Wire wire;
  };
  const Case cases[] = {
      {0x12345678, 1.0f, {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F}},
      {-1, -2.0f, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xC0}},
      // After 2038 only the low 32 bits travel.
      {0x1'0000'0005LL, 0.5f, {0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F}},
  };
  for (const Case& c : cases) {
    CSample sample;
    sample.Set(c.value, c.time, "C", 0.0f);
    EXPECT_EQ(sample.ToWire(), c.wire) << c.time;
  }
}

}  // namespace

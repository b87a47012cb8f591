#include "server/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>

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

// A crash may tear the last line of a sample file anywhere. Without its LF, a line is a reading
// only with every field that FormatLine writes; a piece torn off inside any field is not.
TEST(SampleTest, AnUnterminatedLineIsWholeOnlyWithEveryField) {
  struct Case {
    float value;
    int64_t time;
    const char* units;
    float calibration;
  };
  const Case written[] = {
      {4.5f, 1655123456, "Celsius", 0.0f},
      {-18.25f, 1655123456, "Celsius", 10.25f},
      {1234.5f, 1655123456, "F", 0.0f},      // wider than its field
      {-1234.5f, 1655123456, "F", -10.25f},  // wider, negative, negative calibration
      {-0.004f, 1655123456, "F", 0.0f},      // -0.00
      {0.0f, 1655123456, "%RH", -1.5f},
      {4.5f, 12345, "C", 0.25f},              // a short time, filled with blanks
      {4.5f, -5, "C", 0.25f},                 // a time before 1970
      {4.5f, 12345678901, "C", 0.0f},         // a time longer than its field
      {4.5f, 1655123456, "", 0.0f},           // no units: two blanks
      {99.99f, 1655123456, "deg C", 100.0f},  // a blank inside the units
      {1e6f, 1655123456, "Pa.2", 123456.5f},  // units that end in a decimal
  };
  for (const Case& c : written) {
    CSample sample;
    sample.Set(c.value, c.time, c.units, c.calibration);
    const std::string line = sample.FormatLine(2);
    const std::string_view body = std::string_view(line).substr(0, line.size() - 2);
    EXPECT_TRUE(CSample::IsWholeUnterminatedLine(body)) << line;
    EXPECT_TRUE(CSample::IsWholeUnterminatedLine(line.substr(0, line.size() - 1))) << line;
    for (size_t length = 0; length < body.size(); ++length) {
      EXPECT_FALSE(CSample::IsWholeUnterminatedLine(body.substr(0, length)))
          << "\"" << body.substr(0, length) << "\"";
    }
  }
  const struct {
    const char* line;
    bool whole;
  } made[] = {
      {"   1655123456   +3.00 C +0.00", true},  // more blanks than the field needs
      {"1655123456 +4.50 C +0.00", true},
      {"1655123456   +4.50 Celsius +10.25", true},
      {"1655123456   +4.50 Celsius +10.2", false},
      {"1655123456   +4.50 Celsius +1", false},
      {"1655123456   +4.50 Celsius +10.", false},
      {"1655123456   +4.50 Celsius +0.00\r\r", false},
      {"1655123456   +4.50 Celsius +0.00 ", false},
      {"1655123456   +4.50 Celsius +0.00x", false},
      {"1655123456   +4.50 Celsius +0.000", false},
      {"1655123456   +4.50 Celsius 0.00", false},   // the calibration without its sign
      {"1655123456    4.50 Celsius +0.00", false},  // the value without its sign
      {"1655123456   +4.5 Celsius +0.00", false},
      {"1655123456   +4.50 +0.00", false},  // no units, and only one blank
      {"1655123456\t+4.50 Celsius +0.00", false},
      {"1655123456   +4.50\tCelsius +0.00", false},
      {"+1655123456   +4.50 C +0.00", false},
      {"abc   +4.50 C +0.00", false},
      {"   +4.50 C +0.00", false},
      {"", false},
      {"\r", false},
  };
  for (const auto& m : made) {
    EXPECT_EQ(CSample::IsWholeUnterminatedLine(m.line), m.whole) << "\"" << m.line << "\"";
  }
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

// Helpers of the report tests: device records, a fake clock at a chosen local time, the page
// metrics of a US letter page at 600 dpi, the texts of a device's row and the check that a
// column's printed lines give its texts back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "configure/recording_print_canvas.h"
#include "platform/clock.h"
#include "shared/dacs_entry.h"
#include "tests/fixtures/local_seconds.h"

// Readable failure messages for the canvas's value types.
inline void PrintTo(const PrintRect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
inline void PrintTo(const PrintColor& c, std::ostream* os) {
  *os << "rgb(" << c.red << ", " << c.green << ", " << c.blue << ")";
}
inline void PrintTo(const PrintFont& f, std::ostream* os) {
  *os << "{" << f.face << ", " << f.tenths_of_point << (f.fixed_pitch ? ", fixed}" : "}");
}

namespace report_fixture {

// Letter paper at 600 dpi with the printable area 100 units in on every side (4900 x 6400).
inline PageMetrics LetterMetrics() { return PageMetrics{100, 100, 5100, 6600}; }
// The print area of LetterMetrics().
inline PrintRect LetterArea() { return PrintRect{105, 105, 4795, 6295}; }

struct DeviceFields {
  int id = 1;
  std::string name = "Freezer1";
  std::string host = "192.168.1.20";
  int port = 8090;
  int stage1_temp = 900;
  int stage2_temp = 3600;
  int stage1_comm = 600;
  int stage2_comm = 43200;
  int high = -10;
  int low = -30;
  std::string units = "Celsius";
  std::string parameter = "Temperature";
  int precision = 2;
  std::string hardware_id = "MX-1234";
  double calibration = -12.5;
};

// A valid record with `fields`; fails the test when the record is refused.
inline CDacsEntry Device(const DeviceFields& fields) {
  CDacsEntry entry;
  bool valid = entry.SetWithValidation(fields.name, fields.id, fields.host, fields.port,
                                       fields.stage1_temp, fields.stage2_temp, fields.stage1_comm,
                                       fields.stage2_comm, fields.high, fields.low, 60,
                                       fields.units, fields.parameter, "T", fields.precision,
                                       fields.hardware_id, fields.calibration, "1", "0", "Probe");
  EXPECT_TRUE(valid) << "flags " << entry.validationFlags << " for " << fields.name;
  return entry;
}

// A clock standing at a local calendar time.
inline platform::FakeClock ClockAt(int year, int month, int day, int hour = 12, int minute = 0) {
  return platform::FakeClock(LocalSeconds(year, month, day, hour, minute));
}

inline std::vector<std::string> TextsOf(const std::vector<RecordingPrintCanvas::Call>& calls) {
  std::vector<std::string> texts;
  for (const auto& call : calls) texts.push_back(call.text);
  return texts;
}

// The texts of a device's row in each report, column by column, for the fixture's intervals.
inline std::string Interval(int seconds) {
  static const std::map<int, std::string> kTexts = {
      {600, "0:10"}, {900, "0:15"}, {3600, "1:00"}, {7200, "2:00"}, {43200, "12:00"}};
  return kTexts.at(seconds);
}

inline std::string PhysicalPort(int port) {
  return port >= 8088 && port <= 8091 ? std::to_string(port - 8087) : "";
}

inline std::string Calibration(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f", value);
  return text;
}

inline std::vector<std::string> AlarmRow(const DeviceFields& f) {
  return {f.name,
          f.parameter,
          f.units,
          std::to_string(f.low),
          std::to_string(f.high),
          Interval(f.stage1_temp),
          Interval(f.stage2_temp),
          Interval(f.stage1_comm),
          Interval(f.stage2_comm)};
}

inline std::vector<std::string> AcquisitionRow(const DeviceFields& f) {
  return {std::to_string(f.id),
          f.name,
          f.parameter,
          f.units,
          f.hardware_id == "Entry recommended" ? "" : f.hardware_id,
          PhysicalPort(f.port),
          f.host,
          std::to_string(f.port)};
}

inline std::vector<std::string> DetailRow(const DeviceFields& f) {
  return {f.name, f.parameter, f.units, std::to_string(f.precision), Calibration(f.calibration)};
}

// Which row each line of a column belongs to: the column's lines, in order, consume the rows'
// texts, each of which they must give back whole (checked).
struct Piece {
  int page;
  int32_t top;
  size_t row;
  size_t column;
  std::string text;
};

inline std::vector<Piece> AssignRows(const std::vector<RecordingPrintCanvas::Call>& lines,
                                     const std::vector<std::string>& texts, size_t column) {
  std::vector<Piece> pieces;
  size_t row = 0;
  size_t used = 0;
  for (const RecordingPrintCanvas::Call& line : lines) {
    if (line.text.empty()) continue;  // an empty text draws nothing
    while (row < texts.size() && used >= texts[row].size()) {
      ++row;
      used = 0;
    }
    EXPECT_LT(row, texts.size()) << "column " << column
                                 << ": more printed than stored: " << line.text;
    if (row >= texts.size()) break;
    EXPECT_EQ(texts[row].substr(used, line.text.size()), line.text)
        << "column " << column << ", row " << row << ": \"" << texts[row] << "\"";
    used += line.text.size();
    pieces.push_back({line.page, line.rect.top, row, column, line.text});
  }
  while (row < texts.size() && used >= texts[row].size()) {
    ++row;
    used = 0;
  }
  EXPECT_EQ(row, texts.size()) << "column " << column << ": not all printed";
  return pieces;
}

}  // namespace report_fixture

// Helpers of the report tests: device records, a fake clock at a chosen local time and the
// page metrics of a US letter page at 600 dpi.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace report_fixture

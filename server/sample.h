// One stored reading of a device: a line of a sample file and the 8-byte record that the
// monitor protocol carries.
//
// A plain value type: copies are member-wise and each copy owns its units text. Not shared
// between threads; each thread works on its own records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

class CSample {
 public:
  static constexpr size_t kWireSize = 8;
  using Wire = std::array<uint8_t, kWireSize>;

  // An empty record: time 0, value 0, no units, calibration 0.
  CSample() = default;

  // Stores the four fields and marks the record as set.
  void Set(float value, int64_t time, const std::string& units, float calibration);

  int64_t GetTime() const { return time_; }
  float GetValue() const { return value_; }
  const std::string& GetUnits() const { return units_; }
  float GetCalibration() const { return calibration_; }
  bool IsEmpty() const { return empty_; }

  // The record's sample-file line with `decimals` decimals, CR LF included: time right-aligned
  // in 10 characters, the signed value right-aligned in 7, the units, the signed calibration.
  std::string FormatLine(int decimals) const;

  // Reads one line (up to and including the next LF) and takes the time and value from its
  // start; the rest of the line is not interpreted. True when the line held a reading; false
  // (time and value unchanged) on a malformed line, end of file or a read error.
  bool ReadLine(std::istream& in);

  // As ReadLine, for a line already taken from its file (no LF inside).
  bool ParseLine(std::string_view line);

  // The time that ParseLine would read from `line`, taken cheaply from its leading digits:
  // true when the line starts, after blanks, with unsigned decimal digits (at most 18);
  // ParseLine then either gives exactly that time or no reading at all. False when the line
  // starts otherwise; only ParseLine can tell then.
  static bool LeadingTime(std::string_view line, int64_t* time);

  // Whether `line`, the last line of a sample file ending without its LF, holds every field that
  // FormatLine(2) writes, one blank between two of them (the time and the value may have more
  // blanks in front): the time, the value with its sign and two decimals, the units (maybe
  // none), the calibration with its sign and two decimals, and after it nothing but one CR. A
  // crash that cut the line inside any field leaves a piece that does not, though ParseLine may
  // read it. Only units that end in a blank and such a signed number can make a piece look whole.
  static bool IsWholeUnterminatedLine(std::string_view line);

  // Little-endian: the low 32 bits of the time as a signed integer, then the value as an
  // IEEE 754 single.
  Wire ToWire() const;

 private:
  int64_t time_ = 0;
  float value_ = 0.0f;
  std::string units_;
  float calibration_ = 0.0f;
  bool empty_ = true;
};

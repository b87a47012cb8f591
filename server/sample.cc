#include "server/sample.h"

#include <boost/spirit/include/classic.hpp>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "server/data_paths.h"
#include "server/table_real_parser.h"

namespace {

namespace spirit = boost::spirit::classic;

void PutLittleEndian32(uint32_t word, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes the digits at the front of `text`; false when there are none.
bool TakeDigits(std::string_view& text) {
  size_t count = 0;
  while (count < text.size() && IsDigit(text[count])) ++count;
  text.remove_prefix(count);
  return count > 0;
}

void TakeBlanks(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

// Takes a number as "%+.2f" writes it: a sign, digits, a point and two digits.
bool TakeSignedTwoDecimals(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  text.remove_prefix(1);
  if (!TakeDigits(text) || text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  if (text.size() < 2 || !IsDigit(text[0]) || !IsDigit(text[1])) return false;
  text.remove_prefix(2);
  return true;
}

}  // namespace

void CSample::Set(float value, int64_t time, const std::string& units, float calibration) {
  value_ = value;
  time_ = time;
  units_ = units;
  calibration_ = calibration;
  empty_ = false;
}

std::string CSample::FormatLine(int decimals) const {
  // Fields are minimum widths: a longer number is written whole, never cut.
  const char* const kPattern = "%10lld %+7.*f %s %+.*f\r\n";
  const long long time = static_cast<long long>(time_);
  const double value = value_;
  const double calibration = calibration_;
  const int length = std::snprintf(nullptr, 0, kPattern, time, decimals, value, units_.c_str(),
                                   decimals, calibration);
  if (length <= 0) return {};
  std::string line(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(line.data(), line.size(), kPattern, time, decimals, value, units_.c_str(), decimals,
                calibration);
  line.resize(static_cast<size_t>(length));
  return line;
}

bool CSample::ParseLine(std::string_view line) {
  // Times are read back as signed 32-bit integers: int_p refuses a number that overflows.
  // The parser is built once per thread; its actions store into that thread's variables.
  thread_local int time = 0;
  thread_local double value = 0.0;
  thread_local const auto parser =
      spirit::int_p[spirit::assign_a(time)] >> table_real_p[spirit::assign_a(value)];
  time = 0;
  value = 0.0;
  const spirit::parse_info<const char*> result =
      spirit::parse(line.data(), line.data() + line.size(), parser, spirit::space_p);
  // The server never writes a value beyond the float range; such a line is no reading.
  if (!result.hit || !(std::fabs(value) <= std::numeric_limits<float>::max())) return false;
  time_ = time;
  value_ = static_cast<float>(value);
  empty_ = false;
  return true;
}

bool CSample::ReadLine(std::istream& in) {
  // Reused from line to line, so reading a file does not allocate per line.
  thread_local std::string line;
  if (!std::getline(in, line)) return false;
  return ParseLine(line);
}

bool CSample::LeadingTime(std::string_view line, int64_t* time) {
  return data_paths::TakeLeadingNumber(line, time);
}

bool CSample::IsWholeUnterminatedLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The calibration ends the line and holds no blank; the units before it may hold any.
  const size_t last_blank = line.rfind(' ');
  if (last_blank == std::string_view::npos) return false;
  std::string_view calibration = line.substr(last_blank + 1);
  if (!TakeSignedTwoDecimals(calibration) || !calibration.empty()) return false;
  std::string_view head = line.substr(0, last_blank);
  TakeBlanks(head);
  if (!head.empty() && head.front() == '-') head.remove_prefix(1);
  if (!TakeDigits(head) || head.empty() || head.front() != ' ') return false;
  TakeBlanks(head);
  // The blank after the value; the units, if any, follow it.
  return TakeSignedTwoDecimals(head) && !head.empty() && head.front() == ' ';
}

CSample::Wire CSample::ToWire() const {
  Wire wire{};
  PutLittleEndian32(static_cast<uint32_t>(time_), wire.data());
  uint32_t value_bits = 0;
  static_assert(sizeof(value_bits) == sizeof(value_));
  std::memcpy(&value_bits, &value_, sizeof(value_bits));
  PutLittleEndian32(value_bits, wire.data() + 4);
  return wire;
}

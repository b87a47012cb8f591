// Sample-file lines (CSample::ParseLine and ReadLine). Every line of the input is read both
// ways, which must agree; a reading that parses is formatted again and must read back with
// the same time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/sample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(fuzz::AsText(data, size));
  std::istringstream stream(input);
  for (std::string_view rest = input; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);

    CSample parsed;
    const bool ok = parsed.ParseLine(line);
    CSample read;
    FUZZ_CHECK(read.ReadLine(stream) == ok, line);
    if (!ok) continue;
    FUZZ_CHECK(read.GetTime() == parsed.GetTime(), line);
    parsed.ToWire();
    if (!std::isfinite(parsed.GetValue())) continue;

    CSample again;
    const std::string formatted = parsed.FormatLine(2);
    FUZZ_CHECK(again.ParseLine(formatted), formatted);
    FUZZ_CHECK(again.GetTime() == parsed.GetTime(), formatted);
  }
  return 0;
}

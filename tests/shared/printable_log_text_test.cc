/*
 * Checks PrintableLogText, which fits any byte string on one log line. CR and LF become \r and \n,
 * other bytes below 0x20 and 0x7F become uppercase \xHH, and a backslash is doubled so that an
 * escape in the input stays distinguishable. Bytes from 0x80 up, such as UTF-8, pass unchanged.
 */
#include "shared/printable_log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableLogTextTest, SpellsOutEveryByteThatCouldBreakALine) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain text, 42 %", "plain text, 42 %"},
      {"a\r\nb", "a\\r\\nb"},
      {"\n2026-12-13 10:00:00 level 1:Service stopped",
       "\\n2026-12-13 10:00:00 level 1:Service stopped"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"tab\tbell\x07"
       "esc\x1b"
       "del\x7f",
       "tab\\x09bell\\x07esc\\x1Bdel\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"\\n stays two characters", "\\\\n stays two characters"},
      {"Петр °C ™", "Петр °C ™"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableLogText(c.input), c.expected) << c.input;
  }
}

TEST(PrintableLogTextTest, ResultHoldsNoControlByteForAnyInputByte) {
  // All 256 single-byte inputs are tried, so no byte value can slip through unescaped.
  for (int value = 0; value < 256; ++value) {
    const std::string printable = PrintableLogText(std::string(1, static_cast<char>(value)));
    for (const char c : printable) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << value;
    }
  }
}

}  // namespace

/*
 * Checks that table_real_p, parsing with blanks skipped, reads number text exactly as Spirit's
 * real_p does: whether it matches, how many characters it takes and the bit pattern of the double
 * it yields. A fixed list of edge cases runs first, then random strings over a number alphabet.
 * Both go through ExpectSameAsRealP, which parses each text with both parsers via ParseWith and
 * compares the two Outcome records whole.
 */
#include "server/table_real_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

namespace spirit = boost::spirit::classic;

struct Outcome {
  bool hit = false;
  std::ptrdiff_t length = 0;
  uint64_t bits = 0;  // the value's bits, so that -0 and NaN compare exactly
  bool operator==(const Outcome&) const = default;
};

// Parses `text` the way the sample line reader does (blanks skipped) with `parser`.
template <typename Parser>
Outcome ParseWith(const Parser& parser, const std::string& text) {
  double value = 0.0;
  const spirit::parse_info<const char*> info = spirit::parse(
      text.data(), text.data() + text.size(), parser[spirit::assign_a(value)], spirit::space_p);
  Outcome outcome;
  outcome.hit = info.hit;
  outcome.length = info.length;
  // Bits stay 0 on a miss, so two misses compare equal whatever was left in `value`.
  if (info.hit) std::memcpy(&outcome.bits, &value, sizeof value);
  return outcome;
}

void ExpectSameAsRealP(const std::string& text) {
  const Outcome table = ParseWith(table_real_p, text);
  const Outcome real = ParseWith(spirit::real_p, text);
  // Hit and length are compared, not a full match, so for "2.5e3x" both parsers only need to stop
  // before the same 'x'.
  EXPECT_TRUE(table == real) << "'" << text << "': hit " << table.hit << "/" << real.hit
                             << ", length " << table.length << "/" << real.length;
}

TEST(TableRealParserTest, ReadsWhatRealPReadsWithTheSameValue) {
  // Covers empty and blank text, lone signs and points, exponents with no digits, overflow,
  // underflow, the largest and smallest doubles, and digit runs far longer than a double holds.
  const std::vector<std::string> cases = {
      "",
      " ",
      ".",
      "+",
      "-",
      "e5",
      "5",
      "+4.50",
      "-18.25",
      "  -0.00",
      "0.1",
      ".5",
      "5.",
      "-.5",
      "1e5",
      "1E-5",
      "1e",
      "1e+",
      "2.5e3x",
      "1.e2",
      ".e2",
      "+.",
      "1e400",
      "1e-400",
      "1e308",
      "1.7976931348623157e308",
      "4.9406564584124654e-324",
      "123456789012345678901234567890",
      "0.000000000000000000000000000123456789",
      "12.345678901234567890123",
      "1e-0",
      "7\r",
      "9.99999999999999999999e22",
      "3.14159265358979323846264338327950288",
      std::string(400, '9'),
      "0." + std::string(330, '0') + "1",
      "1e350",
      "1e-350",
      "1e351",
  };
  for (const std::string& text : cases) ExpectSameAsRealP(text);
}

TEST(TableRealParserTest, AgreesWithRealPOnRandomNumberText) {
  // A fixed seed makes every run see the same 200000 strings, so a failure can be repeated.
  std::mt19937 random(20261213);
  // Each digit appears four times, so digits are drawn more often than points, signs, exponent
  // letters and blanks.
  const std::string alphabet = "0123456789012345678901234567890123456789..+-eE \t";
  for (int i = 0; i < 200000; ++i) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    ExpectSameAsRealP(text);
    // Stops at the first mismatch rather than print up to 200000 failures.
    if (HasFailure()) break;
  }
}

}  // namespace

/*
 * Checks Crc16Kermit against a bit-at-a-time reference on fixed, random and split inputs, and
 * checks that Crc16KermitUpdate, seeded with a prefix's CRC, continues over the rest as if the
 * bytes were one run.
 */
#include "server/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Bit-at-a-time reference of the reflected CRC (polynomial 0x8408, initial value 0).
uint16_t BitwiseKermit(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // Each bit shifts right, and when the bit shifted out is 1 the polynomial is XORed in, so each
    // byte is consumed low bit first.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return crc;
}

TEST(Crc16KermitTest, KnownValues) {
  struct Case {
    std::string bytes;
    uint16_t crc;
  };
  // A zero byte leaves the zero initial value unchanged through all eight shifts, so it gives
  // 0x0000 just as the empty input does.
  const Case cases[] = {
      {"", 0x0000},
      {"123456789", 0x2189},
      {std::string(1, '\0'), 0x0000},
      {"1655123456   +4.50 Celsius +0.00\r\n",
       BitwiseKermit("1655123456   +4.50 Celsius +0.00\r\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc16Kermit(c.bytes), c.crc) << c.bytes;
}

TEST(Crc16KermitTest, MatchesBitwiseReferenceOnRandomData) {
  std::mt19937 random(12345);
  for (int length : {1, 2, 3, 17, 255, 4096}) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    EXPECT_EQ(Crc16Kermit(bytes), BitwiseKermit(bytes)) << "length " << length;
  }
  // High bytes exercise both nibbles of every step.
  EXPECT_EQ(Crc16Kermit("\xff\xfe\x80\x7f"), BitwiseKermit("\xff\xfe\x80\x7f"));
}

TEST(Crc16KermitTest, UpdateContinuesOverAnySplit) {
  std::mt19937 random(777);
  std::string bytes(300, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  // Splits 0 and 300 give an empty prefix or an empty tail.
  for (size_t split : {size_t{0}, size_t{1}, size_t{33}, size_t{299}, size_t{300}}) {
    const std::string_view all(bytes);
    EXPECT_EQ(Crc16KermitUpdate(Crc16Kermit(all.substr(0, split)), all.substr(split)),
              BitwiseKermit(bytes))
        << "split at " << split;
  }
}

}  // namespace

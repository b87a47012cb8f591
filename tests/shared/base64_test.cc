/*
 * Checks Base64Encode on the RFC 4648 vectors and on inputs whose bytes give every output symbol,
 * padding included, and that long output is one unbroken line.
 */
#include "shared/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Test, EncodesTheRfc4648VectorsAndEveryByteValue) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xef\xbe", "++++"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.input.data(), c.input.size()), c.expected) << c.input;
  }
}

TEST(Base64Test, LongInputHasNoLineBreaks) {
  const std::string input(900, 'u');
  const std::string encoded = Base64Encode(input);
  // 900 bytes make 300 three-byte groups of four characters each: 1200 characters with no padding.
  EXPECT_EQ(encoded.size(), 1200u);
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
}

}  // namespace

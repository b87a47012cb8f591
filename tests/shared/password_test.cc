/*
 * Tests three password forms. ScramblePassword changes only the first eight bytes, with a fixed
 * key, and so undoes itself. StoredMailPassword and ClearMailPassword keep a mail password on one
 * line of text and restore it: the stored form is the scrambled text where that text holds no CR,
 * LF or NUL, and otherwise a 0xFF marker followed by hexadecimal. HashPassword, IsPasswordHash and
 * VerifyPasswordHash handle a salted PBKDF2-SHA256 form, which is checked both for its exact text
 * layout and for the iteration count it names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/password_hash.h"
#include "shared/password_scrambler.h"

namespace {

TEST(ScramblePasswordTest, IsItsOwnInverseAndKeepsBytesFromTheNinthOn) {
  EXPECT_EQ(ScramblePassword(""), "");
  const std::string password = "Secret12 tail end ";
  const std::string scrambled = ScramblePassword(password);
  ASSERT_EQ(scrambled.size(), password.size());
  EXPECT_EQ(ScramblePassword(scrambled), password);
  // Only the first eight bytes change; from the ninth byte on the text is copied as it is.
  EXPECT_NE(scrambled.substr(0, 8), password.substr(0, 8));
  EXPECT_EQ(scrambled.substr(8), password.substr(8));
  // The key bytes 0xFF, 0xFE, ... 0x80: the first byte is simply inverted.
  EXPECT_EQ(static_cast<unsigned char>(scrambled[0]), static_cast<unsigned char>('S' ^ 0xFF));
  EXPECT_EQ(static_cast<unsigned char>(scrambled[7]), static_cast<unsigned char>('2' ^ 0x80));
}

// Every key byte has its top bit set, so any byte from 0x01 to 0x7F scrambles to 0x80 or above;
// 'a' (0x61) at position 0 becomes 0x61 ^ 0xFF = 0x9E. Bytes from 0x80 up are left out because one
// of them can equal its key byte.
TEST(ScramblePasswordTest, NoAsciiByteBecomesALineBreakOrNul) {
  for (int position = 0; position < 8; ++position) {
    for (int byte = 1; byte < 0x80; ++byte) {
      std::string text(static_cast<size_t>(position), 'a');
      text.push_back(static_cast<char>(byte));
      const char scrambled = ScramblePassword(text).back();
      ASSERT_NE(scrambled, '\0') << position << " " << byte;
      ASSERT_NE(scrambled, '\r') << position << " " << byte;
      ASSERT_NE(scrambled, '\n') << position << " " << byte;
    }
  }
}

// True when the text holds none of the three bytes a single stored line cannot hold. The explicit
// length 3 keeps the NUL inside the set.
bool IsOneLine(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Empty text, ASCII with blanks and quotes, UTF-8 and a 600-byte text all keep the plain scrambled
// form, because none of them scrambles to CR, LF or NUL.
TEST(StoredMailPasswordTest, KeepsTheScrambledFormWhereALineHoldsIt) {
  for (const std::string& password :
       {std::string(), std::string("Secret12 tail end "), std::string(" \"quoted\" "),
        std::string("K\xc3\xbchlraum"), std::string(600, 'x')}) {
    EXPECT_EQ(StoredMailPassword(password), ScramblePassword(password)) << password;
    EXPECT_EQ(ClearMailPassword(StoredMailPassword(password)), password) << password;
  }
}

TEST(StoredMailPasswordTest, EscapesWhatALineCannotHoldAndAnyBytesRoundTrip) {
  // "Петр2024": its eighth byte is the key byte of its position and scrambles to NUL.
  const std::string petr =
      "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80"
      "2024";
  const std::string stored = StoredMailPassword(petr);
  // Because a NUL appears, the whole password is stored escaped: the marker, then two uppercase
  // hex digits per byte. The scrambled part comes first (0xD0 ^ 0xFF = 2F, 0x80 ^ 0x80 = 00),
  // followed by the untouched tail.
  EXPECT_EQ(stored, "\xFF" + std::string("2F612C4D21621100") + "32303234");
  EXPECT_EQ(ClearMailPassword(stored), petr);

  // Byte strings of every length up to the limit, every byte value among them.
  uint32_t state = 12345;
  // The generator starts from a fixed seed, so every run builds the same byte strings and a
  // failing length can be reproduced.
  for (int length = 0; length <= kMaxStoredMailPasswordBytes; ++length) {
    std::string password;
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      password.push_back(static_cast<char>(state >> 16));
    }
    const std::string text = StoredMailPassword(password);
    ASSERT_TRUE(IsOneLine(text)) << length;
    // Even at the longest allowed password, the stored line stays within 511 bytes.
    ASSERT_LE(text.size(), 511u) << length;
    ASSERT_EQ(ClearMailPassword(text), password) << length;
  }
}

// After the marker, text that is not a whole run of hexadecimal digit pairs is read back as
// scrambled text, not decoded. "abc" and "ABC" have odd length, and "0G" holds a non-hex digit.
TEST(StoredMailPasswordTest, AMarkerWithoutHexadecimalAfterItReadsAsScrambled) {
  for (const std::string& stored : {std::string("\xFF"
                                                "abc"),
                                    std::string("\xFF"
                                                "ABC"),
                                    std::string("\xFF"
                                                "0G")}) {
    EXPECT_EQ(ClearMailPassword(stored), ScramblePassword(stored)) << stored;
  }
}

// The stored form starts with the scheme name and the count 100000. A dropped trailing blank, a
// case change or an empty password all fail.
TEST(PasswordHashTest, VerifiesOnlyTheHashedPassword) {
  const std::string stored = HashPassword("pinecastle ");
  ASSERT_TRUE(IsPasswordHash(stored)) << stored;
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$100000$", 0), 0u) << stored;
  EXPECT_TRUE(VerifyPasswordHash("pinecastle ", stored));
  EXPECT_FALSE(VerifyPasswordHash("pinecastle", stored));
  EXPECT_FALSE(VerifyPasswordHash("Pinecastle ", stored));
  EXPECT_FALSE(VerifyPasswordHash("", stored));
  // A fresh salt every time.
  const std::string again = HashPassword("pinecastle ");
  EXPECT_NE(again, stored);
  EXPECT_TRUE(VerifyPasswordHash("pinecastle ", again));
}

TEST(PasswordHashTest, TellsTheStoredFormFromOtherText) {
  const std::string hash(64, 'a');
  // Each text breaks one rule of the layout scheme$count$salt$hash: a 62-digit hash, a trailing
  // '$', a zero, oversized or non-decimal count, an empty or non-hex salt, uppercase hex, or
  // another scheme. None may verify, not even against itself.
  const std::vector<std::string> not_hashes = {
      "",
      "pinecastle",
      "pbkdf2-sha256$100000$00ff$" + hash.substr(2),
      "pbkdf2-sha256$100000$00ff$" + hash + "$",
      "pbkdf2-sha256$0$00ff$" + hash,
      "pbkdf2-sha256$99999999$00ff$" + hash,
      "pbkdf2-sha256$1e5$00ff$" + hash,
      "pbkdf2-sha256$100000$$" + hash,
      "pbkdf2-sha256$100000$0g$" + hash,
      "pbkdf2-sha256$100000$00FF$" + hash.substr(1) + "A",
      "pbkdf2-sha1$100000$00ff$" + hash,
  };
  for (const std::string& text : not_hashes) {
    EXPECT_FALSE(IsPasswordHash(text)) << text;
    EXPECT_FALSE(VerifyPasswordHash(text, text)) << text;
  }
  EXPECT_TRUE(IsPasswordHash("pbkdf2-sha256$100000$00ff$" + hash));
}

TEST(PasswordHashTest, HonoursTheIterationCountOfTheStoredForm) {
  const std::string stored = HashPassword("abc");
  std::string cheaper = stored;
  // Changing the stored count by one changes the derived key, so verification fails. The count is
  // read from the stored text, not assumed.
  cheaper.replace(cheaper.find("$100000$"), 8, "$100001$");
  ASSERT_TRUE(IsPasswordHash(cheaper));
  EXPECT_FALSE(VerifyPasswordHash("abc", cheaper));
}

}  // namespace

/*
 * Tests SubjectField, FromField, EncodeBody and FormatMailMessage by decoding their output with
 * small readers defined here and comparing the result with the input. Lines splits text on CR LF.
 * Base64Decode and ReadHeader undo folding and encoded words, ReadQuotedPrintable undoes the body
 * encoding, and IsWholeUtf8 checks that no encoded word splits a character. Alongside the round
 * trip, the tests check line-length limits and, for some inputs, the exact bytes produced.
 */
#include "shared/mail_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // Any text left after the last CR LF means the output lacks its final line end.
  EXPECT_EQ(start, text.size()) << "text does not end with CR LF";
  return lines;
}

std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    // Each character adds 6 bits, and a byte is emitted whenever 8 or more are pending. Four
    // characters give 24 bits and three bytes; three characters give 18 bits, two bytes and two
    // leftover bits that are dropped.
    bits = (bits << 6) | static_cast<unsigned>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

// The text of a header field read back: unfolded, each encoded word decoded, the blanks
// between adjacent encoded words dropped (RFC 2047 section 6.2).
std::string ReadHeader(const std::string& field) {
  // The value starts after ": ", and the resize drops the field's closing CR LF.
  std::string value = field.substr(field.find(": ") + 2);
  value.resize(value.size() - 2);
  std::string read;
  std::size_t at = 0;
  bool after_word = false;
  while (at < value.size()) {
    const std::size_t word = value.find("=?UTF-8?B?", at);
    // A folding CR LF inside plain text is removed, but the blank after it is kept as part of the
    // text.
    std::string between = value.substr(at, word == std::string::npos ? word : word - at);
    for (std::size_t fold; (fold = between.find("\r\n")) != std::string::npos;) {
      between.erase(fold, 2);
    }
    if (word == std::string::npos) return read + between;
    // Blanks are dropped only when they sit between two encoded words. Elsewhere they are kept.
    if (!(after_word && between.find_first_not_of(' ') == std::string::npos)) read += between;
    // 10 is the length of "=?UTF-8?B?".
    const std::size_t end = value.find("?=", word + 10);
    read += Base64Decode(value.substr(word + 10, end - word - 10));
    at = end + 2;
    after_word = true;
  }
  return read;
}

// Quoted-printable decoded: soft line breaks removed, =XX replaced, CR LF as LF.
std::string ReadQuotedPrintable(const std::string& text) {
  std::string read;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A soft line break, "=" followed by CR LF, is removed without adding anything.
    if (text.compare(i, 3, "=\r\n") == 0) {
      i += 2;
    } else if (text[i] == '=') {
      // The two characters after '=' are read as one hexadecimal byte.
      read.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      read.push_back('\n');
      ++i;
    } else {
      read.push_back(text[i]);
    }
  }
  return read;
}

bool IsWholeUtf8(const std::string& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte sets the sequence length: below 0x80 one byte, then two, three or four. Only a
    // sequence cut off at the end fails; continuation bytes are not inspected.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length > bytes.size()) return false;
    i += length;
  }
  return true;
}

TEST(MailMessageTest, SubjectsFoldIntoShortLinesAndReadBackWhole) {
  std::string long_ascii;
  while (long_ascii.size() < 1200) long_ascii += "Freezer 3  too warm ";
  // The phrase contains a double blank and is cut to 1199 characters, so folding must handle runs
  // of blanks.
  long_ascii.resize(1199);
  std::string long_utf8;
  // In UTF-8, "€" is three bytes and "é" is two, so encoded words must avoid splitting either.
  for (int i = 0; i < 400; ++i) long_utf8 += i % 3 == 0 ? "€" : "é";
  const struct {
    const char* name;
    std::string subject;
    bool encoded;
  } cases[] = {
      {"short ASCII", "Freezer 3", false},
      {"empty", "", false},
      {"long ASCII", long_ascii, false},
      {"ASCII word too long to fold", std::string(100, 'w'), true},
      {"leading blank", " Freezer", true},
      {"looks like an encoded word", "=?UTF-8?B?SGk=?=", true},
      {"control byte", "Freezer\x1b", true},
      {"short UTF-8", "Température élevée", true},
      {"long UTF-8", long_utf8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string field = SubjectField(c.subject);
    ASSERT_EQ(field.rfind("Subject: ", 0), 0u);
    EXPECT_EQ(ReadHeader(field), c.subject);
    EXPECT_EQ(field.find("=?UTF-8?B?") != std::string::npos, c.encoded);
    for (const std::string& line : Lines(field)) {
      // Lines holding encoded words are limited to 76 characters, while plain folded lines may
      // reach 78.
      EXPECT_LE(line.size(), c.encoded ? 76u : 78u) << line;
      // No folded line consists only of blanks.
      EXPECT_NE(line.find_first_not_of(' '), std::string::npos);
    }
    for (std::size_t at = 0; (at = field.find("=?", at)) != std::string::npos && c.encoded;) {
      const std::size_t end = field.find("?=", at + 10) + 2;
      // Each encoded word, from "=?" through "?=", stays within 75 characters.
      EXPECT_LE(end - at, 75u);
      // at + 10 skips "=?UTF-8?B?", and end − at − 12 also removes those 10 characters plus "?=".
      EXPECT_TRUE(IsWholeUtf8(Base64Decode(field.substr(at + 10, end - at - 12))));
      at = end;
    }
  }
  EXPECT_EQ(SubjectField("Freezer 3"), "Subject: Freezer 3\r\n");
}

TEST(MailMessageTest, NonAsciiDisplayNameOfTheSenderIsEncoded) {
  const struct {
    std::string from;
    std::string field;  // empty: only the read-back is checked
    std::string read;
  } cases[] = {
      {"Halvorine <alarm@example.com>", "From: Halvorine <alarm@example.com>\r\n",
       "Halvorine <alarm@example.com>"},
      {"alarm@example.com", "From: alarm@example.com\r\n", "alarm@example.com"},
      {"Jürgen <alarm@example.com>", "From: =?UTF-8?B?SsO8cmdlbg==?= <alarm@example.com>\r\n",
       "Jürgen <alarm@example.com>"},
      {"\"Ølmann, \\\"J\\\"\" <alarm@example.com>", "", "Ølmann, \"J\" <alarm@example.com>"},
      {"Kühlhaus Süd, Gebäude 7, Überwachung der Tiefkühlräume <alarm@example.com>", "",
       "Kühlhaus Süd, Gebäude 7, Überwachung der Tiefkühlräume <alarm@example.com>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const std::string field = FromField(c.from);
    if (!c.field.empty()) {
      EXPECT_EQ(field, c.field);
    }
    EXPECT_EQ(ReadHeader(field), c.read);
    // Every From line, including a folded long display name, stays within 76 characters.
    for (const std::string& line : Lines(field)) EXPECT_LE(line.size(), 76u) << line;
  }
}

TEST(MailMessageTest, BodiesGoAs7BitUnchangedOrAsQuotedPrintable) {
  // 998 octets is the longest line that still goes as 7bit; one more forces quoted-printable.
  const std::string line998(998, 'a');
  const struct {
    const char* name;
    std::string body;
    std::string encoding;
    std::string text;  // empty: only the read-back is checked
  } cases[] = {
      {"short ASCII lines", "line one\nline two", "7bit", "line one\r\nline two\r\n"},
      {"every line end", "a\r\nb\rc\n\nd\n", "7bit", "a\r\nb\r\nc\r\n\r\nd\r\n"},
      {"empty", "", "7bit", ""},
      {"998 octets", line998, "7bit", line998 + "\r\n"},
      {"999 octets", line998 + "a", "quoted-printable", ""},
      {"998 octets after a full stop", "." + line998.substr(1), "quoted-printable", ""},
      {"UTF-8", "café", "quoted-printable", "caf=C3=A9\r\n"},
      {"blanks at the end and '='", "prix = 5 €  \n\tx\t", "quoted-printable",
       "prix =3D 5 =E2=82=AC =20\r\n\tx=09\r\n"},
      {"NUL", std::string("a\0b", 3), "quoted-printable", "a=00b\r\n"},
      {"5,000 octets", std::string(5000, 'x') + "\n" + std::string(80, '=') + "\n.é",
       "quoted-printable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EncodedBody encoded = EncodeBody(c.body);
    EXPECT_EQ(encoded.transfer_encoding, c.encoding);
    if (!c.text.empty() || c.body.empty()) {
      EXPECT_EQ(encoded.text, c.text);
    }
    if (c.encoding != "quoted-printable") continue;
    std::string expected = c.body;
    // The encoded text always ends with a line end that decodes to LF, so a body without a final
    // LF gains one.
    if (expected.back() != '\n') expected += '\n';
    EXPECT_EQ(ReadQuotedPrintable(encoded.text), expected);
    for (const std::string& line : Lines(encoded.text)) {
      EXPECT_LE(line.size(), 76u);
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
    }
  }
}

TEST(MailMessageTest, MessageHoldsTheHeadersInOrderAndOnlyShortLines) {
  const std::string message = FormatMailMessage("Halvorine <alarm@example.com>", "ops@example.com",
                                                "Freezer 3", "Too warm", 1655129109);
  EXPECT_EQ(message,
            "Date: Mon, 13 Jun 2022 14:05:09 +0000\r\n"
            "From: Halvorine <alarm@example.com>\r\n"
            "Subject: Freezer 3\r\n"
            "To: ops@example.com\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "\r\n"
            "Too warm\r\n");

  std::string many;
  for (int i = 0; i < 100; ++i)
    many += (i ? ", " : "") + std::string("ops") + std::to_string(i) + "@example.com";
  const std::string folded = FormatMailMessage("alarm@example.com", many, std::string(2000, 'S'),
                                               std::string(3000, 'b'), 0);
  // The 2000-character subject, the 100 recipients and the 3000-octet body must all fold or encode
  // to lines of at most 998.
  for (const std::string& line : Lines(folded)) EXPECT_LE(line.size(), 998u);
  // The To field folds after each comma.
  EXPECT_THAT(folded, HasSubstr("\r\nTo: ops0@example.com,\r\n ops1@example.com,\r\n"));
  // A single 3000-octet body line exceeds 998, so the body switches to quoted-printable.
  EXPECT_THAT(folded, HasSubstr("Content-Transfer-Encoding: quoted-printable\r\n"));
}

}  // namespace

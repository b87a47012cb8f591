/*
 * Checks SmtpReplyReader, which is fed raw bytes in pieces of any size and splits them into reply
 * lines, each holding a numeric code and a text. complete() says whether a final line has arrived.
 * TakeReply hands over the lines gathered so far, and any bytes after that reply stay in the
 * reader for the next one. overflowed() reports a line or a reply past the class's caps. After
 * that, the reader drops what it held and reads the next reply afresh.
 */
#include "shared/smtp_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Flattens a reply to "code|text;" per line, so a whole reply compares as one string; an empty
// reply gives an empty string.
std::string Describe(const SmtpReply& reply) {
  std::string text;
  for (const auto& line : reply) text += std::to_string(line.code) + "|" + line.text + ";";
  return text;
}

// Each case feeds its chunks to a fresh reader, so a reply cut anywhere, even between CR and LF,
// must read the same as one sent whole.
TEST(SmtpReplyReaderTest, AssemblesRepliesHoweverTheBytesArrive) {
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    bool complete;
    std::string lines;  // code|text; per line
  } cases[] = {
      {"single line", {"250 OK\r\n"}, true, "250|OK;"},
      {"split inside the code", {"25", "0 OK\r\n"}, true, "250|OK;"},
      {"CR LF split over two receives", {"250 OK\r", "\n"}, true, "250|OK;"},
      {"multi-line",
       {"250-smtp.test\r\n250-SIZE 100\r\n250 HELP\r\n"},
       true,
       "250|smtp.test;250|SIZE 100;250|HELP;"},
      {"multi-line split inside a line",
       {"250-smtp.test\r\n25", "0-SIZE\r\n250 H", "ELP\r\n"},
       true,
       "250|smtp.test;250|SIZE;250|HELP;"},
      {"bare code", {"250\r\n"}, true, "250|;"},
      {"bare code after continuation", {"250-a\r\n", "250\r\n"}, true, "250|a;250|;"},
      {"continuation only", {"250-a\r\n250-b\r\n"}, false, "250|a;250|b;"},
      {"no CR LF yet", {"250 OK"}, false, ""},
      {"LF alone does not end a line", {"250 OK\n"}, false, ""},
      {"code without digits", {"abc def\r\n"}, true, "0|def;"},
      {"code with two digits", {"25x def\r\n"}, true, "25|def;"},
      {"short line continues", {"2\r\n250 ok\r\n"}, true, "2|;250|ok;"},
  };
  // TakeReply is called even for unfinished replies: "continuation only" shows the lines read so
  // far come back while complete() stays false. The last three cases show the code comes from the
  // leading digits only ("abc" gives 0, "25x" gives 25), and a line shorter than a code does not
  // end the reply.
  for (const auto& c : cases) {
    SmtpReplyReader reader;
    for (const auto& chunk : c.chunks) reader.Feed(chunk.data(), chunk.size());
    EXPECT_EQ(reader.complete(), c.complete) << c.name;
    EXPECT_EQ(Describe(reader.TakeReply()), c.lines) << c.name;
  }
}

// One Feed carries two whole replies and the start of a third. Each TakeReply takes one reply
// only, and the trailing "354 " waits until "go\r\n" finishes its line. Reset then drops a
// complete reply that was never taken.
TEST(SmtpReplyReaderTest, BytesAfterAReplyBelongToTheNextOne) {
  SmtpReplyReader reader;
  const std::string both = "250 first\r\n221-bye\r\n221 now\r\n354 ";
  reader.Feed(both.data(), both.size());
  ASSERT_TRUE(reader.complete());
  EXPECT_EQ(Describe(reader.TakeReply()), "250|first;");
  ASSERT_TRUE(reader.complete());
  EXPECT_EQ(Describe(reader.TakeReply()), "221|bye;221|now;");
  EXPECT_FALSE(reader.complete());
  reader.Feed("go\r\n", 4);
  EXPECT_EQ(Describe(reader.TakeReply()), "354|go;");

  reader.Feed("250 ok\r\n", 8);
  reader.Reset();
  EXPECT_FALSE(reader.complete());
  EXPECT_TRUE(reader.TakeReply().empty());
}

// A line of exactly kMaxLineLength bytes without its CR LF is still accepted; one more byte sets
// overflowed() and leaves nothing to take.
TEST(SmtpReplyReaderTest, AnEndlessLineStopsTheRead) {
  SmtpReplyReader reader;
  const std::string line(SmtpReplyReader::kMaxLineLength, 'x');
  reader.Feed(line.data(), line.size());
  EXPECT_FALSE(reader.overflowed());
  reader.Feed("x", 1);
  EXPECT_TRUE(reader.overflowed());
  EXPECT_TRUE(reader.TakeReply().empty());
  // The overlong line is thrown away; the reader takes replies again.
  reader.Feed("250 ok\r\n", 8);
  EXPECT_TRUE(reader.complete());
}

// Each reply has exactly the most lines allowed, then one more. In the byte case every line costs
// 906 bytes: "250-" or "250 " (4), 900 bytes of text, and CR LF (2). So kMaxReplyBytes / 906 lines
// fit. One line past a cap, the reader keeps the count - 1 lines that fitted and reports overflow
// instead of completion.
TEST(SmtpReplyReaderTest, AReplyIsCappedInLinesAndBytes) {
  const struct {
    const char* name;
    std::string text;        // of every line
    std::size_t most_lines;  // that a reply of such lines may have
  } cases[] = {
      {"100 lines", "x", SmtpReplyReader::kMaxReplyLines},
      {"64 KiB", std::string(900, 'y'), SmtpReplyReader::kMaxReplyBytes / 906},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t count : {c.most_lines, c.most_lines + 1}) {
      std::string reply;
      for (std::size_t i = 1; i < count; ++i) reply += "250-" + c.text + "\r\n";
      reply += "250 " + c.text + "\r\n";
      SmtpReplyReader reader;
      reader.Feed(reply.data(), reply.size());
      const bool fits = count == c.most_lines;
      EXPECT_EQ(reader.complete(), fits) << count;
      EXPECT_EQ(reader.overflowed(), !fits) << count;
      EXPECT_EQ(reader.TakeReply().size(), fits ? count : count - 1);
    }
  }
}

// A peer that never ends its reply: the reader stops taking it and holds little, however much
// comes and however it is cut.
TEST(SmtpReplyReaderTest, AFloodOfContinuationLinesKeepsMemoryBounded) {
  // Chunks of about 1000 bytes and about 1 MiB go in until 64 MiB have been fed. held_bytes() must
  // stay under 1 MiB even when a single Feed is that large, so the reader cannot hold a whole
  // chunk of continuation lines.
  for (const std::size_t chunk : {std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    SmtpReplyReader reader;
    std::string flood;
    while (flood.size() < chunk) flood += "250-flooding the client\r\n";
    std::size_t most_held = 0;
    for (std::size_t fed = 0; fed < (std::size_t{64} << 20); fed += flood.size()) {
      reader.Feed(flood.data(), flood.size());
      most_held = std::max(most_held, reader.held_bytes());
    }
    EXPECT_TRUE(reader.overflowed());
    EXPECT_LT(most_held, std::size_t{1} << 20);
    EXPECT_LE(reader.TakeReply().size(), SmtpReplyReader::kMaxReplyLines);
    // The next reply is read afresh.
    reader.Feed("250 ok\r\n", 8);
    EXPECT_TRUE(reader.complete());
  }
}

// ReplyHasCode is true when any line carries the code, not only the first, and false for an empty
// reply.
TEST(SmtpReplyReaderTest, ReplyHasCodeLooksAtEveryLine) {
  const SmtpReply reply = {{250, "a"}, {251, "b"}};
  EXPECT_TRUE(ReplyHasCode(reply, 250));
  EXPECT_TRUE(ReplyHasCode(reply, 251));
  EXPECT_FALSE(ReplyHasCode(reply, 354));
  EXPECT_FALSE(ReplyHasCode({}, 250));
}

}  // namespace

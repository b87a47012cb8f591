/*
 * Checks HttpRequestParser by feeding it POST requests and reading back its state, path, body,
 * headers, version and the exact reply bytes. A table of cases drives a parameterized test that
 * parses each request once whole and once a byte at a time, so the two runs must agree. Separate
 * tests cover the limit on distinct header names, Content-Length clamping, which versions the
 * reply echoes, and Reset. The parser keeps its state between Feed calls, so Reset is the only way
 * shown to start a second request on the same object.
 */
#include "server/http_request_parser.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using State = HttpRequestParser::State;

// Expected success reply for HTTP/1.1; Reply() is compared byte for byte, so header order and the
// CRLF line ends matter.
constexpr char kOk11[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The error reply carries no Content-Length header, unlike the success reply.
constexpr char kError11[] = "HTTP/1.1 500 ERROR\r\nConnection: close\r\n\r\n";

// Each header in `headers` must end in CRLF; this adds the blank line that closes the block, so
// empty `headers` puts that blank line right after the request line.
std::string Post(const std::string& path, const std::string& headers, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\n" + headers + "\r\n" + body;
}

// One table row. Path and body are checked only when the expected state is not kError; on kError
// the path is checked only if it is nonempty.
struct Case {
  const char* name;
  std::string request;
  State state;
  std::string path;
  std::string body;
};

// gtest prints a failing parameter with this, showing the case name instead of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// `big` is 10000 bytes, the largest body that completes; 10001 is only refused once a body byte
// arrives. "Content-Length: 2xyz" reads as 2, so of "a=b" the body keeps "a=".
std::vector<Case> Cases() {
  const std::string big(10000, 'x');
  return {
      {"spec_example", Post("/notify.php", "Content-Length: 3\r\nHost: h\r\n", "a=b"),
       State::kComplete, "/notify.php", "a=b"},
      {"get", "GET /notify.php HTTP/1.1\r\n\r\n", State::kError, "", ""},
      {"lower_case_method", "post /notify.php HTTP/1.1\r\n\r\n", State::kError, "", ""},
      {"no_blank_after_colon", Post("/notify.php", "Content-Length:3\r\n", "a=b"), State::kError,
       "/notify.php", ""},
      {"blanks_after_blank_belong_to_value", Post("/n", "Content-Length:   3\r\n", "a=b"),
       State::kComplete, "/n", "a=b"},
      {"lower_case_content_length", Post("/notify.php", "content-length: 3\r\n", "a=b"),
       State::kComplete, "/notify.php", ""},
      {"no_content_length", Post("/notify.php", "Host: h\r\n", "a=b"), State::kComplete,
       "/notify.php", ""},
      {"content_length_zero", Post("/n", "Content-Length: 0\r\n", "a=b"), State::kComplete, "/n",
       ""},
      {"content_length_negative", Post("/n", "Content-Length: -5\r\n", "a=b"), State::kComplete,
       "/n", ""},
      {"content_length_not_a_number", Post("/n", "Content-Length: abc\r\n", "a=b"),
       State::kComplete, "/n", ""},
      {"content_length_digits_then_text", Post("/n", "Content-Length: 2xyz\r\n", "a=b"),
       State::kComplete, "/n", "a="},
      {"length_10000", Post("/n", "Content-Length: 10000\r\n", big), State::kComplete, "/n", big},
      {"length_10001_fails_at_first_body_byte", Post("/n", "Content-Length: 10001\r\n", "a"),
       State::kError, "/n", ""},
      {"length_10001_waits_without_body", Post("/n", "Content-Length: 10001\r\n", ""), State::kBody,
       "/n", ""},
      // 2^32 + 1 would read as 1 if the number wrapped.
      {"length_beyond_32_bits", Post("/n", "Content-Length: 4294967297\r\n", "a"), State::kError,
       "/n", ""},
      {"two_content_lengths_first_counts",
       Post("/n", "Content-Length: 2\r\nContent-Length: 5\r\n", "abcde"), State::kComplete, "/n",
       "ab"},
      {"bytes_after_body_ignored", Post("/n", "Content-Length: 3\r\n", "a=bGET junk"),
       State::kComplete, "/n", "a=b"},
      {"body_incomplete", Post("/n", "Content-Length: 5\r\n", "abc"), State::kBody, "/n", "abc"},
      {"query_kept_in_path", Post("/notify.php?x=1", "Content-Length: 1\r\n", "z"),
       State::kComplete, "/notify.php?x=1", "z"},
      {"request_line_tail", "POST /n HTTP/1.1 extra\r\nContent-Length: 1\r\n\r\nq",
       State::kComplete, "/n", "q"},
      // Without a version the path runs on over the line end up to the next blank.
      {"no_version", "POST /notify.php\r\nHost: h\r\n\r\n", State::kComplete,
       "/notify.php\r\nHost:", ""},
      {"cr_without_lf_after_version", "POST /n HTTP/1.1\rX", State::kError, "/n", ""},
      {"cr_without_lf_after_header", "POST /n HTTP/1.1\r\nHost: h\rX", State::kError, "/n", ""},
      {"cr_without_lf_at_end_of_headers", "POST /n HTTP/1.1\r\nHost: h\r\n\rX", State::kError, "/n",
       ""},
      {"path_400", "POST /" + std::string(399, 'p') + " HTTP/1.1\r\n\r\n", State::kComplete,
       "/" + std::string(399, 'p'), ""},
      {"path_401", "POST /" + std::string(400, 'p'), State::kError, "", ""},
      {"version_20", "POST /n " + std::string(20, 'v') + "\r\n\r\n", State::kComplete, "/n", ""},
      {"version_21", "POST /n " + std::string(21, 'v'), State::kError, "/n", ""},
      {"tail_20", "POST /n HTTP/1.1 " + std::string(20, 't') + "\r\n\r\n", State::kComplete, "/n",
       ""},
      {"tail_21", "POST /n HTTP/1.1 " + std::string(21, 't'), State::kError, "/n", ""},
      {"header_name_400", Post("/n", std::string(400, 'h') + ": v\r\n", ""), State::kComplete, "/n",
       ""},
      {"header_name_401", Post("/n", std::string(401, 'h') + ": v\r\n", ""), State::kError, "/n",
       ""},
      {"header_value_400", Post("/n", "H: " + std::string(400, 'v') + "\r\n", ""), State::kComplete,
       "/n", ""},
      {"header_value_401", Post("/n", "H: " + std::string(401, 'v') + "\r\n", ""), State::kError,
       "/n", ""},
  };
}

class ParserCases : public testing::TestWithParam<Case> {};

// Feeding one byte per call forces every step of the parser to survive a chunk boundary anywhere,
// such as between a CR and its LF.
TEST_P(ParserCases, OneChunkAndOneByteChunksAgree) {
  const Case& c = GetParam();
  HttpRequestParser whole;
  // Feed returns the state reached after consuming all the given bytes.
  EXPECT_EQ(whole.Feed(c.request), c.state);
  HttpRequestParser bytewise;
  // The bytewise results are read back afterwards through state(), so the return values are not
  // needed here.
  for (char byte : c.request) bytewise.Feed(&byte, 1);

  for (const HttpRequestParser* parser : {&whole, &bytewise}) {
    EXPECT_EQ(parser->state(), c.state);
    if (c.state != State::kError) {
      EXPECT_EQ(parser->path(), c.path);
      EXPECT_EQ(parser->body(), c.body);
    } else if (!c.path.empty()) {
      EXPECT_EQ(parser->path(), c.path);
    }
  }
  // Headers and version are not in the table; they are only compared between the two runs, on
  // error too.
  EXPECT_EQ(bytewise.headers(), whole.headers());
  EXPECT_EQ(bytewise.version(), whole.version());
}

// The generator uses Case::name as the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, ParserCases, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Names are matched case-sensitively: "Host" and "host" are separate keys, and of "one" and
// "three" for "Host" the first is kept. An empty value after ": " is stored as an empty string.
TEST(HttpRequestParser, KeepsHeadersByExactNameFirstValueWins) {
  HttpRequestParser parser;
  parser.Feed(Post("/n", "Host: one\r\nhost: two\r\nHost: three\r\nX-Empty: \r\n", ""));
  ASSERT_EQ(parser.state(), State::kComplete);
  const std::map<std::string, std::string> expected = {
      {"Host", "one"}, {"host", "two"}, {"X-Empty", ""}};
  EXPECT_EQ(parser.headers(), expected);
  EXPECT_EQ(parser.version(), "HTTP/1.1");
}

// The limit counts distinct names: H0 to H99 complete, and H100 turns the parse into kError.
TEST(HttpRequestParser, AllowsAHundredHeaderNamesAndFailsAtTheNext) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "H" + std::to_string(i) + ": v\r\n";

  HttpRequestParser at_limit;
  EXPECT_EQ(at_limit.Feed(Post("/n", hundred, "")), State::kComplete);
  EXPECT_EQ(at_limit.headers().size(), 100u);

  HttpRequestParser over;
  EXPECT_EQ(over.Feed(Post("/n", hundred + "H100: v\r\n", "")), State::kError);

  // A repeated name is not a new one, however often it comes.
  std::string repeated = hundred;
  // 300 more lines of the already seen name H7 add no new name, so the request still completes.
  for (int i = 0; i < 300; ++i) repeated += "H7: again\r\n";
  HttpRequestParser repeats;
  EXPECT_EQ(repeats.Feed(Post("/n", repeated, "")), State::kComplete);
}

// Leading blanks and a sign are accepted, digits are read up to the first non-digit, and no digits
// gives 0. Values outside int clamp to INT_MAX or INT_MIN; 4294967297 is 2^32 + 1, which would
// read as 1 if it wrapped.
TEST(HttpRequestParser, ReadsContentLengthWithoutOverflow) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"3", 3},
      {"  42", 42},
      {"\t7", 7},
      {"+8", 8},
      {"-5", -5},
      {"12abc", 12},
      {"1 2", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"4294967297", INT_MAX},
      {"99999999999999999999999999", INT_MAX},
      {"-99999999999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpRequestParser::ParseContentLength(c.text), c.value) << "\"" << c.text << "\"";
  }
}

// Reply() is empty until the request is complete or failed: kComplete gives the 200 reply and
// kError the 500 reply.
TEST(HttpRequestParser, RepliesWithExactBytes) {
  HttpRequestParser incomplete;
  incomplete.Feed("POST /n HTTP/1.1\r\n");
  EXPECT_EQ(incomplete.Reply(), "");

  HttpRequestParser ok;
  ok.Feed(Post("/notify.php", "Content-Length: 3\r\nHost: h\r\n", "a=b"));
  EXPECT_EQ(ok.Reply(), kOk11);

  HttpRequestParser failed;
  failed.Feed(Post("/n", "Content-Length:3\r\n", ""));
  EXPECT_EQ(failed.Reply(), kError11);
}

// The reply echoes HTTP/1.0 only for that exact text; lowercase, longer, unknown or empty versions
// get HTTP/1.1. "H:x" lacks the blank after the colon, so that request fails after 1.0 was read
// and the error reply uses 1.0.
TEST(HttpRequestParser, EchoesOnlyVersionsItKnows) {
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {"POST /n HTTP/1.1\r\n\r\n", kOk11},
      {"POST /n HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"POST /n HTTP/1.0\r\nH:x\r\n", "HTTP/1.0 500 ERROR\r\nConnection: close\r\n\r\n"},
      {"POST /n HTTP/2.0\r\n\r\n", kOk11},
      {"POST /n http/1.1\r\n\r\n", kOk11},
      {"POST /n HTTP/1.1x\r\n\r\n", kOk11},
      {"POST /n X\x01Y\r\n\r\n", kOk11},
      {"POST /n \r\n\r\n", kOk11},
      // Failed before any version was read.
      {"GET / HTTP/1.0\r\n\r\n", kError11},
      {"POST /" + std::string(400, 'p'), kError11},
  };
  // A fresh parser for each case, so no state carries over from the previous request.
  for (const auto& c : cases) {
    HttpRequestParser parser;
    parser.Feed(c.request);
    EXPECT_EQ(parser.Reply(), c.reply) << c.request;
  }
}

// Reset returns the parser to kMethod and drops the path, body and headers of the previous
// request.
TEST(HttpRequestParser, ResetReadiesForANewRequest) {
  HttpRequestParser parser;
  parser.Feed(Post("/first", "Host: a\r\nContent-Length: 1\r\n", "1"));
  ASSERT_EQ(parser.state(), State::kComplete);
  parser.Reset();
  EXPECT_EQ(parser.state(), State::kMethod);
  EXPECT_EQ(parser.Feed(Post("/second", "Content-Length: 2\r\n", "22")), State::kComplete);
  EXPECT_EQ(parser.path(), "/second");
  EXPECT_EQ(parser.body(), "22");
  EXPECT_EQ(parser.headers().count("Host"), 0u);

  // A failed request is forgotten too, including a half-read method.
  parser.Reset();
  // A half-read method must not leak into the next request; without the second Reset, "PO" would
  // prefix the next request line.
  parser.Feed("PO");
  parser.Reset();
  EXPECT_EQ(parser.Feed(Post("/third", "", "")), State::kComplete);
}

}  // namespace

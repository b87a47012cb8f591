// The HTTP request state machine. The input is fed whole, byte by byte and in chunks whose
// sizes come from the first input bytes; the three parsers must end in the same state with
// the same parts, within the parser's bounds, and ignore whatever follows a finished request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/http_request_parser.h"

namespace {

std::string Describe(const HttpRequestParser& p) {
  std::string text = std::to_string(static_cast<int>(p.state())) + "|" + p.path() + "|" +
                     p.version() + "|" + std::to_string(p.body().size()) + "|" + p.body();
  for (const auto& [name, value] : p.headers()) text += "|" + name + ":" + value;
  return text + "|" + p.Reply();
}

void CheckBounds(const HttpRequestParser& whole) {
  FUZZ_CHECK(whole.path().size() <= HttpRequestParser::kMaxPath, whole.path());
  FUZZ_CHECK(whole.version().size() <= HttpRequestParser::kMaxVersion, whole.version());
  FUZZ_CHECK(whole.body().size() <= static_cast<size_t>(HttpRequestParser::kMaxBody),
             std::to_string(whole.body().size()));
  FUZZ_CHECK(whole.headers().size() <= HttpRequestParser::kMaxHeaderNames,
             std::to_string(whole.headers().size()));
  for (const auto& [name, value] : whole.headers()) {
    FUZZ_CHECK(name.size() <= HttpRequestParser::kMaxHeaderText, name);
    FUZZ_CHECK(value.size() <= HttpRequestParser::kMaxHeaderText, value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t seed = data[0] | (uint32_t{data[1]} << 8);
  const std::string_view request = fuzz::AsText(data + 2, size - 2);

  HttpRequestParser whole;
  whole.Feed(request);

  HttpRequestParser bytewise;
  for (char byte : request) bytewise.Feed(&byte, 1);

  HttpRequestParser chunked;
  for (size_t at = 0; at < request.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t length = std::min<size_t>(request.size() - at, 1 + (seed >> 16) % 64);
    chunked.Feed(request.substr(at, length));
    at += length;
  }

  const std::string expected = Describe(whole);
  FUZZ_CHECK(Describe(bytewise) == expected, Describe(bytewise) + " vs " + expected);
  FUZZ_CHECK(Describe(chunked) == expected, Describe(chunked) + " vs " + expected);

  // A failed request may hold the byte that broke a bound; a complete one is within them all.
  if (whole.state() == HttpRequestParser::State::kComplete) CheckBounds(whole);
  FUZZ_CHECK(whole.done() == !whole.Reply().empty(), expected);

  if (whole.done()) {
    whole.Feed(request);
    FUZZ_CHECK(Describe(whole) == expected, "changed after the end: " + Describe(whole));
  }

  const int length = HttpRequestParser::ParseContentLength(request);
  (void)length;
  return 0;
}

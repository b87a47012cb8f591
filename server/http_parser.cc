/*
 * Splits a form body at each '&' and turns each segment into a key and a value, percent-decoding
 * only the value. DecodeForm walks the body with find and hands each slice to DecodeParameter,
 * which decodes with PercentDecoded and HexValue. Nothing is kept between calls.
 */
#include "server/http_parser.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test i + 2 < size makes sure both digits exist: a trailing "%4" is copied as it stands,
    // while "%41" at the very end still decodes to one byte, 4 * 16 + 1 = 65.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

HttpParser::~HttpParser() = default;

std::pair<std::string, std::string> HttpParser::DecodeParameter(std::string_view segment) const {
  const std::size_t equals = segment.find('=');
  if (equals == std::string_view::npos) return {};
  return {std::string(segment.substr(0, equals)), PercentDecoded(segment.substr(equals + 1))};
}

std::vector<std::pair<std::string, std::string>> HttpParser::DecodeForm(
    std::string_view body) const {
  std::vector<std::pair<std::string, std::string>> parameters;
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = body.find('&', start);
    // An empty slice between two '&' still adds an entry with an empty key and value, so
    // "a=1&&b=2" gives three pairs.
    parameters.push_back(DecodeParameter(
        body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return parameters;
}

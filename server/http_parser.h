// Decoding of the form bodies that monitoring clients post to the HTTP notification server:
// "key=value" segments separated by '&', values percent-decoded. Base of the mail and
// voice-call relays. Holds no state; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HttpParser {
 public:
  virtual ~HttpParser();

  // Key and value of one segment. The key is the text before the first '=', as received
  // (not decoded); the value is everything after it with each '%' followed by two hex digits
  // replaced by that byte (a decoded '%' is not decoded again; '+' stays '+'). A segment
  // without '=' gives an empty key and value.
  std::pair<std::string, std::string> DecodeParameter(std::string_view segment) const;

 protected:
  // Every segment of `body` (split at each '&') decoded, in order.
  std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view body) const;
};

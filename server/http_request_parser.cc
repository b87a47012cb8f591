/*
 * A byte-driven state machine for one POST request: Feed hands each byte to Step, which appends it
 * to the part being read, moves to the next state, or fails the request. After a CR, Expect parks
 * the parser in kExpect until the LF arrives (or the space after a header colon), then resumes in
 * the state it was given. The empty line ends the headers, and EndOfHeaders picks the body length.
 * Reply turns the final state into the response bytes.
 */
#include "server/http_request_parser.h"

#include <climits>
#include <cstdint>

namespace {

constexpr std::string_view kMethod = "POST ";
constexpr std::string_view kOkTail = " 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kErrorTail = " 500 ERROR\r\nConnection: close\r\n\r\n";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Assigning a fresh object clears every field at once, including the saved headers and the pending
// expectation, so nothing is left over from the previous request.
void HttpRequestParser::Reset() { *this = HttpRequestParser(); }

HttpRequestParser::State HttpRequestParser::Feed(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size && !done(); ++i) Step(data[i]);
  return state_;
}

void HttpRequestParser::Step(char byte) {
  switch (state_) {
    case State::kMethod:
      // The method must match "POST " byte for byte. method_index_ counts the matched bytes, and
      // the fifth byte, the space, moves on to the path.
      if (byte != kMethod[method_index_]) {
        state_ = State::kError;
      } else if (++method_index_ == kMethod.size()) {
        method_index_ = 0;
        state_ = State::kPath;
      }
      break;
    case State::kPath:
      if (byte == ' ') {
        state_ = State::kVersion;
      } else {
        Append(path_, byte, kMaxPath);
      }
      break;
    case State::kVersion:
      if (byte == ' ') {
        state_ = State::kLineTail;
      } else if (byte == '\r') {
        Expect('\n', State::kHeaderStart);
      } else {
        Append(version_, byte, kMaxVersion);
      }
      break;
    case State::kLineTail:
      if (byte == '\r') {
        Expect('\n', State::kHeaderStart);
      } else {
        Append(line_tail_, byte, kMaxLineTail);
      }
      break;
    case State::kHeaderStart:
      if (byte == '\r') {
        // The LF after the empty line ends the headers.
        Expect('\n', State::kBody);
        break;
      }
      // Any byte but CR opens a new header line; it is stepped again in kHeaderName so that it
      // becomes the name's first character.
      header_name_.clear();
      state_ = State::kHeaderName;
      Step(byte);
      break;
    case State::kHeaderName:
      if (byte == ':') {
        header_value_.clear();
        // The colon must be followed by exactly one space, so "Name:value" fails the request.
        Expect(' ', State::kHeaderValue);
      } else {
        Append(header_name_, byte, kMaxHeaderText);
      }
      break;
    case State::kHeaderValue:
      if (byte == '\r') {
        // The header is stored before the LF is awaited; when the name limit fails the request,
        // the check below keeps Expect from overwriting kError.
        EndOfHeaderLine();
        if (state_ != State::kError) Expect('\n', State::kHeaderStart);
      } else {
        Append(header_value_, byte, kMaxHeaderText);
      }
      break;
    case State::kExpect:
      if (byte != expected_) {
        state_ = State::kError;
      } else if (follow_up_ == State::kBody) {
        EndOfHeaders();
      } else {
        state_ = follow_up_;
      }
      break;
    case State::kBody:
      // The length is checked only when a body byte arrives: with Content-Length 20000, the first
      // body byte fails the request before anything is stored.
      if (content_length_ > kMaxBody) {
        state_ = State::kError;
        break;
      }
      body_.push_back(byte);
      // Equality is enough because the length is positive here and bytes come one at a time; once
      // kComplete is reached, Feed stops stepping.
      if (body_.size() == static_cast<std::size_t>(content_length_)) state_ = State::kComplete;
      break;
    case State::kComplete:
    case State::kError:
      break;
  }
}

void HttpRequestParser::Append(std::string& text, char byte, std::size_t limit) {
  text.push_back(byte);
  if (text.size() > limit) state_ = State::kError;
}

void HttpRequestParser::Expect(char byte, State then) {
  expected_ = byte;
  follow_up_ = then;
  state_ = State::kExpect;
}

void HttpRequestParser::EndOfHeaderLine() {
  if (headers_.count(header_name_) != 0) return;  // the first occurrence wins
  // Every new name would be kept until the request ends; a bound keeps a request small.
  if (headers_.size() >= kMaxHeaderNames) {
    state_ = State::kError;
    return;
  }
  headers_.emplace(header_name_, header_value_);
}

void HttpRequestParser::EndOfHeaders() {
  const auto found = headers_.find("Content-Length");
  // Only a header named exactly "Content-Length" counts. A length of 0, a negative length or one
  // without digits completes the request with an empty body; for example, "-5" gives -5 and
  // kComplete.
  content_length_ = found == headers_.end() ? 0 : ParseContentLength(found->second);
  state_ = content_length_ <= 0 ? State::kComplete : State::kBody;
}

int HttpRequestParser::ParseContentLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // Example: "  +42abc" skips the blanks and the sign and stops at 'a', giving 42. The check after
  // each digit keeps the value at most INT_MAX * 10 + 9, well inside int64_t.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      return negative ? INT_MIN : INT_MAX;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

std::string HttpRequestParser::Reply() const {
  std::string_view tail;
  if (state_ == State::kComplete) {
    tail = kOkTail;
  } else if (state_ == State::kError) {
    tail = kErrorTail;
  } else {
    return std::string();
  }
  // Only a version we understand is echoed, so client bytes never shape the status line.
  std::string reply =
      version_ == "HTTP/1.0" || version_ == "HTTP/1.1" ? version_ : std::string("HTTP/1.1");
  reply.append(tail);
  return reply;
}

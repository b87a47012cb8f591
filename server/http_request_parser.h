// Reads one notification request byte by byte: the method "POST ", a path, a version, header
// lines and a body whose length is given by Content-Length. Nothing else of HTTP is
// understood. The parser keeps its state between calls to Feed, so a request may arrive in any
// number of chunks; once it is complete or has failed, further bytes are ignored.
//
// Bounds: path and header names and values at most 400 characters, version and the rest of
// the request line at most 20, at most 100 distinct header names, a body of at most 10000
// bytes. Going past any of them fails the request.
//
// An object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class HttpRequestParser {
 public:
  static constexpr std::size_t kMaxPath = 400;
  static constexpr std::size_t kMaxVersion = 20;
  static constexpr std::size_t kMaxLineTail = 20;
  static constexpr std::size_t kMaxHeaderText = 400;
  static constexpr std::size_t kMaxHeaderNames = 100;
  static constexpr int kMaxBody = 10000;

  enum class State {
    kMethod,
    kPath,
    kVersion,
    kLineTail,
    kHeaderStart,
    kHeaderName,
    kHeaderValue,
    kExpect,
    kBody,
    kComplete,
    kError,
  };

  // A parser waiting for the first byte of a request.
  HttpRequestParser() = default;

  // Forgets everything read so far; the parser waits for a new request.
  void Reset();

  // Consumes `size` bytes in order. Returns the state after the last byte: kComplete or kError
  // once the request has ended (for good), any other state while more bytes are needed.
  State Feed(const char* data, std::size_t size);
  State Feed(std::string_view bytes) { return Feed(bytes.data(), bytes.size()); }

  State state() const { return state_; }
  bool done() const { return state_ == State::kComplete || state_ == State::kError; }

  // The request's parts as read so far. Header names are kept byte for byte (letter case
  // matters); of a repeated name the first value is kept.
  const std::string& path() const { return path_; }
  const std::string& version() const { return version_; }
  const std::string& body() const { return body_; }
  const std::map<std::string, std::string>& headers() const { return headers_; }

  // The bytes to send back: the 200 reply for a complete request, the 500 reply for a failed
  // one, empty while the request is incomplete. The reply's version is the client's when that
  // is HTTP/1.0 or HTTP/1.1, else HTTP/1.1.
  std::string Reply() const;

  // Reads a Content-Length value: leading blanks skipped, an optional sign, then decimal
  // digits up to the first other character (none: 0). A number outside the 32-bit range is
  // clamped to it, so a huge length still counts as too long and never wraps.
  static int ParseContentLength(std::string_view text);

 private:
  void Step(char byte);
  // Appends `byte` to `text`; fails the request when `text` grows past `limit`.
  void Append(std::string& text, char byte, std::size_t limit);
  void Expect(char byte, State then);
  void EndOfHeaderLine();
  void EndOfHeaders();

  State state_ = State::kMethod;
  State follow_up_ = State::kMethod;
  char expected_ = 0;
  // The index of the next method character while the method is read.
  std::size_t method_index_ = 0;
  int content_length_ = 0;

  std::map<std::string, std::string> headers_;
  std::string header_name_;
  std::string header_value_;
  std::string body_;
  std::string path_;
  std::string version_;
  std::string line_tail_;
};

// SMTP replies (RFC 5321 section 4.2): one or more lines "ddd-text" ending with a last line
// "ddd text" or a bare "ddd", each line ended by CR LF. SmtpReplyReader assembles replies
// from received bytes however the network splits them, and holds at most one capped reply
// and one line, so a peer that never ends its reply cannot make it grow; the SMTP client
// owns one per connection. Not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One reply line: the number of its first three characters (as the C library's decimal
// conversion reads them; 0 when they hold none) and the text from its fifth character.
struct SmtpReplyLine {
  int code = 0;
  std::string text;
};

// The lines of one reply, in order; empty when nothing usable arrived.
using SmtpReply = std::vector<SmtpReplyLine>;

// True when some line of `reply` carries `code`.
bool ReplyHasCode(const SmtpReply& reply, int code);

class SmtpReplyReader {
 public:
  // A line longer than this without its CR LF ends the reply read (overflowed()).
  static constexpr std::size_t kMaxLineLength = 1000;
  // A reply of more lines, or more bytes (CR LF included), than these is refused
  // (overflowed()).
  static constexpr std::size_t kMaxReplyLines = 100;
  static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

  // Adds received bytes and takes every whole line from them until the reply is complete.
  // Bytes after the end of a reply stay buffered for the next reply.
  void Feed(const char* data, std::size_t size);

  // The last line of the current reply has arrived.
  bool complete() const { return complete_; }
  // An unfinished line has grown beyond kMaxLineLength, or the reply beyond kMaxReplyLines
  // or kMaxReplyBytes; nothing more is taken until TakeReply or Reset.
  bool overflowed() const { return overflowed_; }

  // Bytes of memory that the reader holds for buffered input and reply text.
  std::size_t held_bytes() const { return buffer_.capacity() + reply_bytes_; }

  // Hands out the lines of the current reply (complete or not) and starts the next reply
  // with whatever is still buffered, which may complete it at once; after an overflow,
  // everything buffered is thrown away.
  SmtpReply TakeReply();

  // Forgets everything, buffered bytes included (a new connection, or the switch to TLS,
  // after which nothing sent in clear may be taken as a reply).
  void Reset();

 private:
  void TakeLines();

  std::string buffer_;
  SmtpReply lines_;
  std::size_t reply_bytes_ = 0;  // of lines_, as received
  bool complete_ = false;
  bool overflowed_ = false;
};

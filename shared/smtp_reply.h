// SMTP replies (RFC 5321 section 4.2): one or more lines "ddd-text" ending with a last line
// "ddd text" or a bare "ddd", each line ended by CR LF. SmtpReplyReader assembles replies
// from received bytes however the network splits them; the SMTP client owns one per
// connection. Not shared between threads.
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

  // Adds received bytes and takes every whole line from them until the reply is complete.
  // Bytes after the end of a reply stay buffered for the next reply.
  void Feed(const char* data, std::size_t size);

  // The last line of the current reply has arrived.
  bool complete() const { return complete_; }
  // An unfinished line has grown beyond kMaxLineLength; nothing more is taken.
  bool overflowed() const { return overflowed_; }

  // Hands out the lines of the current reply (complete or not) and starts the next reply
  // with whatever is still buffered, which may complete it at once.
  SmtpReply TakeReply();

  // Forgets everything, buffered bytes included (a new connection, or the switch to TLS,
  // after which nothing sent in clear may be taken as a reply).
  void Reset();

 private:
  void TakeLines();

  std::string buffer_;
  SmtpReply lines_;
  bool complete_ = false;
  bool overflowed_ = false;
};

#include "shared/smtp_reply.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

int ReplyCode(std::string_view line) {
  const std::string digits(line.substr(0, 3));
  return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
}

// "ddd" alone or "ddd " followed by text ends a reply; "ddd-..." continues it.
bool IsLastLine(std::string_view line) {
  return line.size() == 3 || (line.size() >= 4 && line[3] == ' ');
}

}  // namespace

bool ReplyHasCode(const SmtpReply& reply, int code) {
  for (const auto& line : reply) {
    if (line.code == code) return true;
  }
  return false;
}

void SmtpReplyReader::Feed(const char* data, std::size_t size) {
  // Taken a line's length at a time, so that one large feed cannot swell the buffer.
  while (size > 0 && !overflowed_) {
    const std::size_t piece = std::min(size, kMaxLineLength);
    buffer_.append(data, piece);
    data += piece;
    size -= piece;
    TakeLines();
  }
}

void SmtpReplyReader::TakeLines() {
  std::size_t start = 0;
  while (!complete_) {
    const std::size_t end = buffer_.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string_view line(buffer_.data() + start, end - start);
    if (lines_.size() == kMaxReplyLines || reply_bytes_ + line.size() + 2 > kMaxReplyBytes) {
      overflowed_ = true;
      buffer_.clear();
      return;
    }
    SmtpReplyLine reply_line;
    reply_line.code = ReplyCode(line);
    if (line.size() > 4) reply_line.text.assign(line.substr(4));
    lines_.push_back(std::move(reply_line));
    reply_bytes_ += line.size() + 2;
    complete_ = IsLastLine(line);
    start = end + 2;
  }
  buffer_.erase(0, start);
  // Past a complete reply the buffer holds the next one, which may not grow beyond a reply.
  const std::size_t limit = complete_ ? kMaxReplyBytes + kMaxLineLength : kMaxLineLength;
  if (buffer_.size() > limit) {
    overflowed_ = true;
    buffer_.clear();
  }
}

SmtpReply SmtpReplyReader::TakeReply() {
  SmtpReply reply = std::move(lines_);
  lines_.clear();
  reply_bytes_ = 0;
  complete_ = false;
  if (overflowed_) {
    buffer_.clear();
    overflowed_ = false;
  }
  TakeLines();
  return reply;
}

void SmtpReplyReader::Reset() {
  buffer_.clear();
  lines_.clear();
  reply_bytes_ = 0;
  complete_ = false;
  overflowed_ = false;
}

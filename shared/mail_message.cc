#include "shared/mail_message.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shared/base64.h"
#include "shared/mail_recipients.h"

namespace {

// Longest line of a message, CR LF not counted (RFC 5322 section 2.1.1).
constexpr std::size_t kMaxLineOctets = 998;
// Longest header line that folding aims at (RFC 5322) and, with encoded words, may have
// (RFC 2047 section 2).
constexpr std::size_t kFoldedLineLength = 78;
constexpr std::size_t kEncodedWordLineLength = 76;
constexpr std::size_t kMaxEncodedWordLength = 75;
// "=?UTF-8?B?" and "?=" around the Base64 text of an encoded word.
constexpr std::string_view kEncodedWordStart = "=?UTF-8?B?";
constexpr std::size_t kEncodedWordFrame = 12;
// Longest line of quoted-printable text, the '=' of a soft line break included.
constexpr std::size_t kQuotedPrintableLineLength = 76;

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  });
}

bool HoldsNonAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Length of the last line of `text`.
std::size_t LastLineLength(std::string_view text) {
  const std::size_t end = text.rfind('\n');
  return end == std::string_view::npos ? text.size() : text.size() - end - 1;
}

// `text` as UTF-8 encoded words, one per line, for a header whose first line already holds
// `used` characters. Words end between characters, so each decodes on its own.
std::string EncodedWords(std::string_view text, std::size_t used) {
  std::string words;
  std::size_t start = 0;
  do {
    const std::size_t room = std::min(kMaxEncodedWordLength, kEncodedWordLineLength - used);
    const std::size_t bytes = (room - kEncodedWordFrame) / 4 * 3;
    std::size_t end = std::min(text.size(), start + bytes);
    while (end < text.size() && end > start + 1 &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;
    }
    if (!words.empty()) words += "\r\n ";
    words += kEncodedWordStart;
    words += Base64Encode(text.substr(start, end - start));
    words += "?=";
    start = end;
    used = 1;
  } while (start < text.size());
  return words;
}

// `value` folded before blanks so that no line is longer than kFoldedLineLength, for a
// header whose first line already holds `used` characters; empty when that cannot be done.
// Folding only adds CR LF before a blank, so unfolding gives `value` back.
std::string FoldedAtBlanks(std::string_view value, std::size_t used) {
  std::string folded;
  std::size_t line = used;
  std::size_t start = 0;
  while (start < value.size()) {
    // The next piece runs to the next blank that follows a non-blank.
    std::size_t end = start + 1;
    while (end < value.size() && !(value[end] == ' ' && value[end - 1] != ' ')) ++end;
    const std::string_view piece = value.substr(start, end - start);
    if (start > 0 && line + piece.size() > kFoldedLineLength) {
      folded += "\r\n";
      line = 0;
    }
    if (line + piece.size() > kFoldedLineLength) return {};
    folded += piece;
    line += piece.size();
    start = end;
  }
  return folded;
}

// RFC 5322 date in UTC, with English names whatever the locale.
std::string DateValue(int64_t seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t time = static_cast<time_t>(seconds);
  struct tm fields {};
  gmtime_r(&time, &fields);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                kDays[fields.tm_wday], fields.tm_mday, kMonths[fields.tm_mon],
                fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return buffer;
}

// "To: ..." as given when it fits one line; otherwise one address per line.
std::string ToField(std::string_view to) {
  std::string field = "To: ";
  if (field.size() + to.size() <= kFoldedLineLength) return field.append(to) + "\r\n";
  const std::vector<std::string> addresses = SplitRecipients(to);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) field += ",\r\n ";
    field += addresses[i];
  }
  return field + "\r\n";
}

// The lines of `body`: each CR, LF or CR LF ends one; a break at the very end opens none.
std::vector<std::string_view> BodyLines(std::string_view body) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size();
    lines.push_back(body.substr(start, end - start));
    if (end < body.size() && body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
  return lines;
}

// A line may go as 7bit when it is ASCII without NUL and fits a line with the full stop that
// dot-stuffing may add.
bool FitsSevenBit(std::string_view line) {
  const std::size_t sent = line.size() + (!line.empty() && line[0] == '.' ? 1 : 0);
  return sent <= kMaxLineOctets && std::none_of(line.begin(), line.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte == 0 || byte >= 0x80;
         });
}

// One line of text as quoted-printable (RFC 2045 section 6.7), with its hard line break.
void AppendQuotedPrintable(std::string_view line, std::string& out) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::size_t length = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    const bool blank = byte == ' ' || byte == '\t';
    // Blanks stay literal except at the end of a line, where transport may drop them.
    const bool literal =
        (byte >= 33 && byte <= 126 && byte != '=') || (blank && i + 1 < line.size());
    const std::size_t size = literal ? 1 : 3;
    if (length + size > kQuotedPrintableLineLength - 1) {
      out += "=\r\n";
      length = 0;
    }
    if (literal) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back('=');
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    }
    length += size;
  }
  out += "\r\n";
}

}  // namespace

std::string SubjectField(std::string_view subject) {
  const std::string name = "Subject: ";
  if (subject.empty()) return name + "\r\n";
  // Plain text must also read back as itself: no blank for a reader to trim, and nothing
  // that a reader would take for an encoded word.
  if (IsPrintableAscii(subject) && subject.front() != ' ' && subject.back() != ' ' &&
      subject.find("=?") == std::string_view::npos) {
    const std::string folded = FoldedAtBlanks(subject, name.size());
    if (!folded.empty()) return name + folded + "\r\n";
  }
  return name + EncodedWords(subject, name.size()) + "\r\n";
}

std::string FromField(std::string_view from) {
  const std::string name = "From: ";
  const std::size_t open = from.find('<');
  const std::size_t close = from.find('>', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos ||
      !HoldsNonAscii(from.substr(0, open))) {
    return name + std::string(from) + "\r\n";
  }
  std::string_view display = from.substr(0, open);
  while (!display.empty() && (display.back() == ' ' || display.back() == '\t')) {
    display.remove_suffix(1);
  }
  while (!display.empty() && (display.front() == ' ' || display.front() == '\t')) {
    display.remove_prefix(1);
  }
  std::string plain;
  if (display.size() >= 2 && display.front() == '"' && display.back() == '"') {
    // A quoted display name: the quotes and the backslashes of its quoted pairs go.
    for (std::size_t i = 1; i + 1 < display.size(); ++i) {
      if (display[i] == '\\' && i + 2 < display.size()) ++i;
      plain.push_back(display[i]);
    }
  } else {
    plain = display;
  }
  std::string field = name + EncodedWords(plain, name.size());
  const std::string_view address = from.substr(open);
  field += LastLineLength(field) + 1 + address.size() <= kEncodedWordLineLength ? " " : "\r\n ";
  return field.append(address) + "\r\n";
}

EncodedBody EncodeBody(std::string_view body) {
  const std::vector<std::string_view> lines = BodyLines(body);
  EncodedBody encoded;
  if (std::all_of(lines.begin(), lines.end(), FitsSevenBit)) {
    encoded.transfer_encoding = "7bit";
    for (const std::string_view line : lines) encoded.text.append(line).append("\r\n");
    return encoded;
  }
  encoded.transfer_encoding = "quoted-printable";
  for (const std::string_view line : lines) AppendQuotedPrintable(line, encoded.text);
  return encoded;
}

std::string FormatMailMessage(std::string_view from, std::string_view to, std::string_view subject,
                              std::string_view body, int64_t date_seconds) {
  const EncodedBody encoded = EncodeBody(body);
  return "Date: " + DateValue(date_seconds) + "\r\n" + FromField(from) + SubjectField(subject) +
         ToField(to) +
         "MIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: " +
         encoded.transfer_encoding + "\r\n\r\n" + encoded.text;
}

// The text of one notification mail as it goes after DATA (before dot-stuffing): a small
// header block and a plain-text body that any SMTP server takes and any reader shows as it
// was given.
//
// - Every line ends in CR LF and is at most 998 octets; header lines that hold encoded words
//   are at most 76 characters.
// - MIME-Version: 1.0 and Content-Type: text/plain; charset=utf-8. A body that is ASCII
//   without NUL and whose lines fit goes as 7bit, unchanged but for its line ends; any other
//   body as quoted-printable (RFC 2045), long lines wrapped by soft line breaks.
// - A subject of printable ASCII that folds at its blanks into lines of at most 78
//   characters goes as it is, folded; any other subject as UTF-8 encoded words (RFC 2047) of
//   at most 75 characters, each holding whole characters.
// - A display name before "<address>" in From that holds non-ASCII bytes goes as encoded
//   words; every other From goes as it is.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The message: Date (from `date_seconds`, UTC), From, Subject, To, the MIME fields, a blank
// line and the body. `subject`, `from` and `to` hold no CR, LF or NUL (the caller checks);
// each CR, LF or CR LF of `body` is one line break, and the body always ends with a line
// break.
std::string FormatMailMessage(std::string_view from, std::string_view to, std::string_view subject,
                              std::string_view body, int64_t date_seconds);

// The field "Subject: ..." with its CR LF, folded as described above.
std::string SubjectField(std::string_view subject);

// The field "From: ..." with its CR LF, as described above.
std::string FromField(std::string_view from);

// A body as it goes in the message, with the value of its Content-Transfer-Encoding.
struct EncodedBody {
  std::string transfer_encoding;  // "7bit" or "quoted-printable"
  std::string text;               // CR LF line ends, ending with CR LF (empty for no body)
};
EncodedBody EncodeBody(std::string_view body);

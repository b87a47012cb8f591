/*
 * Escapes a text byte by byte so that no control byte reaches a log line as itself.
 */
#include "shared/printable_log_text.h"

std::string PrintableLogText(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is doubled so that a "\x01" already in the input stays apart from the escape
    // made for a byte 0x01.
    if (c == '\\') {
      printable += "\\\\";
    } else if (c == '\r') {
      printable += "\\r";
    } else if (c == '\n') {
      printable += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      printable += "\\x";
      printable += kHexDigits[byte >> 4];
      printable += kHexDigits[byte & 0x0F];
    } else {
      printable += c;
    }
  }
  return printable;
}

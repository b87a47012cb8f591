/*
 * Builds the text a monitored device sends (the value in its long or short form, the 8-bit byte
 * sum as two hex digits, CR LF) and tells whether received bytes already form a whole reply.
 */
#include "server/device_reply.h"

#include <cstdio>

uint8_t DeviceByteSum(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  return static_cast<uint8_t>(sum & 0xFF);
}

std::string DeviceChecksumText(std::string_view value_text, bool lower_case) {
  char digits[3];
  // digits holds two characters and the NUL; the sum never exceeds 0xFF, so both digits always
  // fit.
  std::snprintf(digits, sizeof digits, lower_case ? "%02x" : "%02X", DeviceByteSum(value_text));
  return digits;
}

std::string FormatDeviceValue(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%+06.2f", value);
  return text;
}

std::string FormatShortDeviceValue(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%+.2f", value);
  return text;
}

bool IsDeviceReplyComplete(std::string_view received) {
  const std::size_t n = received.size();
  // Length alone decides 10 and 11 bytes, even without CR LF; a 9-byte short reply such as "+5.00"
  // "A7" CR LF counts only once CR LF ends it.
  if (n == 10 || n == 11) return true;
  return n >= 6 && n <= 9 && received.ends_with("\r\n");
}

std::string FormatDeviceReply(std::string_view value_text, bool lower_case) {
  std::string reply(value_text);
  reply += DeviceChecksumText(value_text, lower_case);
  reply += "\r\n";
  return reply;
}

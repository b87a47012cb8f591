// The reply form of a monitored device: the value text, the 8-bit sum (modulo 256) of the
// text's bytes as two hexadecimal digits, and two bytes that the reader ignores (CR LF here).
// "+23.45" sums to 0x27, so its reply is the 10 bytes "+23.4527\r\n". Pure functions; safe
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The 8-bit sum of the bytes of `text`.
uint8_t DeviceByteSum(std::string_view text);

// The two checksum characters of `value_text`: upper-case as "%02X" forms them, or
// lower-case when asked (which a strict reader rejects).
std::string DeviceChecksumText(std::string_view value_text, bool lower_case = false);

// The value text of a reading: sign, digits and two decimals ("%+.2f"), 6 bytes from
// +0.00 to +99.99, 7 bytes up to +999.99.
std::string FormatDeviceValue(double value);

// A whole reply: `value_text`, its checksum characters, CR LF.
std::string FormatDeviceReply(std::string_view value_text, bool lower_case = false);

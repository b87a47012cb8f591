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

// The value text of a reading as the device forms it: sign, at least two integer digits and
// two decimals ("%+06.2f"): 6 bytes from -99.99 to +99.99 ("+05.00"), 7 bytes up to
// +-999.99 ("-123.45").
std::string FormatDeviceValue(double value);

// The value text of the short form ("%+.2f", "+5.00"), which some devices send for values
// between -10 and 10; its reply is 9 bytes.
std::string FormatShortDeviceValue(double value);

// True when `received` is a whole reply and no further piece of it is to be waited for: it
// is 10 or 11 bytes long, or it is 6 to 9 bytes long and ends in CR LF.
bool IsDeviceReplyComplete(std::string_view received);

// A whole reply: `value_text`, its checksum characters, CR LF.
std::string FormatDeviceReply(std::string_view value_text, bool lower_case = false);

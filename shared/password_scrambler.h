// The reversible scrambling of the SMTP password in dacs.cfg, shared by the utility (which
// writes it) and the server (which reads it).
//
// A one-byte key starts at kScramblerStartValue and is doubled modulo 256 after each byte;
// each byte is XORed with the key. From the ninth byte on the key is 0 and bytes are stored
// unchanged. The start value 0xFF gives every one of the eight key bytes its high bit, so no
// ASCII byte scrambles to NUL, CR or LF (which a profile line could not hold).
#pragma once

#include <string>
#include <string_view>

inline constexpr unsigned char kScramblerStartValue = 0xFF;

// Scrambles a clear password or unscrambles a stored one (the function is its own inverse).
// The result has the length of `text`. Pure; safe from any thread.
std::string ScramblePassword(std::string_view text);

// The reversible scrambling of the SMTP password in dacs.cfg, shared by the utility (which
// writes it) and the server (which reads it).
//
// A one-byte key starts at kScramblerStartValue and is doubled modulo 256 after each byte;
// each byte is XORed with the key. From the ninth byte on the key is 0 and bytes are stored
// unchanged. The start value 0xFF gives every one of the eight key bytes its high bit, so no
// ASCII byte scrambles to NUL, CR or LF (which a profile line could not hold).
//
// Some other bytes do (a UTF-8 byte equal to the key byte of its position scrambles to NUL),
// so the stored text of a password is the scrambled password itself only where a profile
// line holds it whole; otherwise it is an escaped form that no scrambled password can be
// mistaken for (see password_scrambler.cc).
#pragma once

#include <string>
#include <string_view>

inline constexpr unsigned char kScramblerStartValue = 0xFF;

// The longest password whose stored text, in either form, fits the 511 characters that the
// readers of dacs.cfg take of a value.
inline constexpr int kMaxStoredMailPasswordBytes = 255;

// Scrambles a clear password or unscrambles a stored one (the function is its own inverse).
// The result has the length of `text`. Pure; safe from any thread.
std::string ScramblePassword(std::string_view text);

// The text that dacs.cfg stores for the clear password `clear`: ScramblePassword(clear), as
// every earlier version stored it, unless that holds NUL, CR or LF or could be taken for the
// escaped form; then the escaped form. The result holds no NUL, CR or LF, and reads back whole
// through the profile functions. Any password of up to kMaxStoredMailPasswordBytes bytes
// round-trips through StoredMailPassword and ClearMailPassword. Pure; safe from any thread.
std::string StoredMailPassword(std::string_view clear);

// The clear password of a stored text of either form. Pure; safe from any thread.
std::string ClearMailPassword(std::string_view stored);

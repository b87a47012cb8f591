#include "shared/password_scrambler.h"

#include "platform/profile.h"

using platform::IsOneLineText;

namespace {

// The escaped form is this byte followed by the scrambled password in hexadecimal.
//
// No scrambled password starts with it: the first stored byte is the first password byte
// XOR kScramblerStartValue, which equals kScramblerStartValue only for a NUL byte, and a
// password never started with NUL (a field cannot hold one). The hexadecimal digits hold no
// NUL, CR, LF, blank or quote, so the escaped form needs nothing of the profile writer.
constexpr char kEscapedMarker = static_cast<char>(kScramblerStartValue);

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes that `hex` spells, or false when it is not an even run of hexadecimal digits.
bool DecodeHex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

}  // namespace

std::string ScramblePassword(std::string_view text) {
  std::string result(text);
  unsigned char key = kScramblerStartValue;
  for (char& c : result) {
    c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
    key = static_cast<unsigned char>(key << 1);
  }
  return result;
}

std::string StoredMailPassword(std::string_view clear) {
  const std::string scrambled = ScramblePassword(clear);
  if (IsOneLineText(scrambled) && (scrambled.empty() || scrambled[0] != kEscapedMarker)) {
    return scrambled;
  }
  std::string escaped(1, kEscapedMarker);
  for (char c : scrambled) {
    const auto byte = static_cast<unsigned char>(c);
    escaped.push_back(kHexDigits[byte >> 4]);
    escaped.push_back(kHexDigits[byte & 0x0F]);
  }
  return escaped;
}

std::string ClearMailPassword(std::string_view stored) {
  std::string scrambled;
  // A marker without a good hexadecimal run after it cannot be ours: read it as scrambled.
  if (stored.empty() || stored[0] != kEscapedMarker || !DecodeHex(stored.substr(1), scrambled)) {
    scrambled = stored;
  }
  return ScramblePassword(scrambled);
}

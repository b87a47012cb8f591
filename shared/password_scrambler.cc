#include "shared/password_scrambler.h"

std::string ScramblePassword(std::string_view text) {
  std::string result(text);
  unsigned char key = kScramblerStartValue;
  for (char& c : result) {
    c = static_cast<char>(static_cast<unsigned char>(c) ^ key);
    key = static_cast<unsigned char>(key << 1);
  }
  return result;
}

/*
 * Makes and checks PBKDF2-HMAC-SHA256 password hashes kept as scheme, iteration count, salt and
 * hash joined by '$'. HashPassword draws a random salt, derives with the fixed iteration count and
 * writes salt and hash in lower-case hex. IsPasswordHash and VerifyPasswordHash both go through
 * Parse, which takes only that shape. The check derives again with the stored salt and count and
 * compares in constant time, and derived hashes are wiped after use.
 */
#include "shared/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Bounds what a stored value may ask of a check.
constexpr int kMaxIterations = 10000000;

std::string ToHex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

// Only lower-case digits are taken, matching what ToHex writes, so a value with upper-case hex is
// not a hash here.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool FromHex(std::string_view hex, std::vector<unsigned char>& bytes) {
  // Empty or odd-length runs fail, so a parsed salt and hash each hold at least one byte.
  if (hex.empty() || hex.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

struct ParsedHash {
  int iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;
};

bool Parse(std::string_view stored, ParsedHash& parsed) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = stored.find('$', start);
    // Splitting at every '$' keeps empty parts, so "pbkdf2-sha256$$a$b" still has four parts and
    // then fails at its empty count.
    parts.push_back(stored.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  const std::string_view count = parts[1];
  // The count must be the whole part: "100x" leaves characters and fails, "-5" parses but fails
  // the lower bound, and a value beyond int is an error.
  auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), parsed.iterations);
  if (error != std::errc() || end != count.data() + count.size() || parsed.iterations < 1 ||
      parsed.iterations > kMaxIterations) {
    return false;
  }
  // The salt may be of any length; only the hash must be 32 bytes, the size Derive writes and the
  // compare reads.
  return FromHex(parts[2], parsed.salt) && FromHex(parts[3], parsed.hash) &&
         parsed.hash.size() == kHashBytes;
}

bool Derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, size_t out_size) {
  // Sizes go as int, as the OpenSSL call takes them; it reports success as exactly 1.
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(out_size), out) == 1;
}

}  // namespace

std::string HashPassword(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  // A failed random draw returns empty, like any OpenSSL failure here.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  unsigned char hash[kHashBytes];
  if (!Derive(password, salt, kPasswordHashIterations, hash, sizeof(hash))) return {};
  std::string stored(kScheme);
  stored += '$';
  stored += std::to_string(kPasswordHashIterations);
  stored += '$';
  stored += ToHex(salt.data(), salt.size());
  stored += '$';
  stored += ToHex(hash, sizeof(hash));
  // The raw hash is wiped once its hex is in the result.
  OPENSSL_cleanse(hash, sizeof(hash));
  return stored;
}

bool IsPasswordHash(std::string_view stored) {
  ParsedHash parsed;
  return Parse(stored, parsed);
}

bool VerifyPasswordHash(std::string_view candidate, std::string_view stored) {
  ParsedHash parsed;
  if (!Parse(stored, parsed)) return false;
  unsigned char hash[kHashBytes];
  if (!Derive(candidate, parsed.salt, parsed.iterations, hash, sizeof(hash))) return false;
  // Reading kHashBytes of parsed.hash stays in bounds because Parse required exactly that length.
  const bool equal = CRYPTO_memcmp(hash, parsed.hash.data(), kHashBytes) == 0;
  OPENSSL_cleanse(hash, sizeof(hash));
  return equal;
}

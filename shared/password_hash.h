// Salted password hashes for the administrator password (OpenSSL PBKDF2-HMAC-SHA256).
//
// Stored form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", so that a stored value
// tells by itself whether it is a hash (and with how many iterations it was made) or a
// legacy clear-text password. Every OpenSSL failure is returned as a result here.
// All functions are safe from any thread.
#pragma once

#include <string>
#include <string_view>

inline constexpr int kPasswordHashIterations = 100000;

// The stored form of `password` with a fresh random salt; empty when OpenSSL fails.
std::string HashPassword(std::string_view password);

// True when `stored` is in the stored form above (well-formed, iteration count in range).
bool IsPasswordHash(std::string_view stored);

// True when `candidate` hashes to `stored`; false when `stored` is not in the stored form or
// OpenSSL fails. The hashes are compared in constant time.
bool VerifyPasswordHash(std::string_view candidate, std::string_view stored);

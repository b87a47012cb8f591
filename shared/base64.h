// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks). The SMTP client needs
// only the encoder: AUTH LOGIN sends the user name and password this way, and non-ASCII
// subjects travel as encoded words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The base64 text of `length` bytes at `data` (empty for an empty buffer). Safe from any
// thread.
std::string Base64Encode(const void* data, std::size_t length);

// The base64 text of the bytes of `data`.
inline std::string Base64Encode(std::string_view data) {
  return Base64Encode(data.data(), data.size());
}

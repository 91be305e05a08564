#pragma once

// Makes Fernet tokens for the tests with a fixed IV, so that failures repeat.

#include <string>

#include "fernet.h"

namespace tavrin::testing {

inline std::string base64_url(const std::string& raw) { return fernet::base64_encode(raw, true); }

// A 32-byte key text in URL-safe base64, made of one repeated byte.
inline std::string key_text(char fill) { return base64_url(std::string(32, fill)); }

inline std::string seal(const std::string& key_text, const std::string& plain, uint64_t stamp = 1) {
  fernet::Key key;
  std::string error, token;
  if (fernet::decode_key(key_text, key, error) != 0) return "";
  std::array<unsigned char, 16> iv;
  iv.fill(7);
  if (fernet::encrypt(key, plain, static_cast<int64_t>(stamp), iv, token, error) != 0) return "";
  return token;
}

}  // namespace tavrin::testing

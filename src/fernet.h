#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::fernet {

// A Fernet key: the first 16 bytes sign, the last 16 encrypt.
struct Key {
  std::array<unsigned char, 16> signing{};
  std::array<unsigned char, 16> encryption{};
};

// Decodes a key text: 64 characters are read as hexadecimal only; any other
// text as standard base64 with padding, then as URL-safe base64 with padding.
// The result must be 32 bytes. On failure error names the problem (never the key).
int decode_key(std::string_view text, Key& key, std::string& error);

// Verifies and decrypts a token with the first key that opens it. A max_age of
// 0 skips the time stamp check entirely; otherwise the token must be at most
// max_age seconds old and at most 60 seconds in the future of now.
int verify_and_decrypt(std::string_view token, const std::vector<Key>& keys, int64_t max_age,
                       int64_t now, std::string& plain);

// Base64 with padding in the given alphabet; false on any malformed input.
bool base64_decode(std::string_view text, bool url_safe, std::string& out);

// Base64 with padding in the given alphabet.
std::string base64_encode(std::string_view raw, bool url_safe);

// The key as URL-safe base64 with padding, the form Fernet libraries write.
std::string encode_key(const Key& key);

// Seals plain into a token with the given time stamp and IV. -1 only when the
// cipher library fails; error then holds its reason.
int encrypt(const Key& key, std::string_view plain, int64_t now,
            const std::array<unsigned char, 16>& iv, std::string& token, std::string& error);

}  // namespace tavrin::fernet

#pragma once

// Makes Fernet tokens for the tests (the tools themselves only open them).

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>

#include "fernet.h"

namespace tavrin::testing {

inline std::string base64_url(const std::string& raw) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  for (size_t i = 0; i < raw.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < raw.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// A 32-byte key text in URL-safe base64, made of one repeated byte.
inline std::string key_text(char fill) { return base64_url(std::string(32, fill)); }

inline std::string seal(const std::string& key_text, const std::string& plain, uint64_t stamp = 1) {
  fernet::Key key;
  std::string error;
  if (fernet::decode_key(key_text, key, error) != 0) return "";
  std::string iv(16, '\x07');
  std::string out(1, '\x80');
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((stamp >> (8 * i)) & 0xff));
  out += iv;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  std::string cipher(plain.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(cipher.data());
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption.data(),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2);
  cipher.resize(static_cast<size_t>(n1 + n2));
  out += cipher;
  unsigned char mac[32];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key.signing.data(), 16, reinterpret_cast<const unsigned char*>(out.data()),
       out.size(), mac, &mac_len);
  out.append(reinterpret_cast<char*>(mac), mac_len);
  return base64_url(out);
}

}  // namespace tavrin::testing

/*
 * Builds and opens Fernet tokens. A token is the version byte 0x80, an 8-byte big-endian time
 * stamp and a 16-byte IV, then the AES-128-CBC ciphertext with PKCS#7 padding, then an HMAC-SHA256
 * over all of that, and the whole is written in URL-safe base64 with padding. encrypt lays out
 * these parts and signs them. verify_and_decrypt checks the token's shape and age once, then tries
 * each key through open_with, which checks the MAC before it decrypts anything. decode_key and
 * encode_key convert between a key and its 32 raw bytes, and buffers that held key or plain text
 * are wiped.
 */
#include "fernet.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "c_handles.h"
#include "wipe.h"

namespace tavrin::fernet {

namespace {

// Byte lengths of the token's parts and the AES block size; a token's bytes are at least 1 + 8 +
// 16 + 16 + 32 = 73.
constexpr size_t kVersion = 1, kStamp = 8, kIv = 16, kMac = 32, kBlock = 16;
// Seconds by which a token's time stamp may be ahead of the caller's clock.
constexpr int64_t kMaxClockSkew = 60;

// The 6-bit value of one base64 character: '-' and '_' count only in the URL-safe alphabet, and
// '+' and '/' only in the standard one. Any other character gives -1, '=' included, which
// base64_decode handles before calling this.
int sextet(char c, bool url_safe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url_safe ? '-' : '+')) return 62;
  if (c == (url_safe ? '_' : '/')) return 63;
  return -1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "0aFF" gives the two bytes 0x0a and 0xff. An odd length or a non-hex digit gives false, and out
// may then hold the bytes decoded so far.
bool hex_decode(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Big-endian: the bytes 00 00 00 00 00 00 01 00 give 256.
int64_t read_stamp(const unsigned char* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < kStamp; ++i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

// The reason of the cipher library's last failure, or what was being done.
std::string library_error(const char* doing) {
  // ERR_get_error removes the earliest error from this thread's queue; 0 means the library queued
  // none.
  unsigned long code = ERR_get_error();
  if (code == 0) return doing;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return std::string(doing) + ": " + text;
}

// HMAC-SHA256 of data under the signing key: the tag that seals a token and
// that opening checks.
bool sign(const Key& key, const unsigned char* data, size_t size, unsigned char (&mac)[kMac]) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key.signing.data(), static_cast<int>(key.signing.size()), data, size,
              mac, &length) != nullptr &&
         length == kMac;
}

// The caller has already checked that raw is at least 73 bytes long and that the version byte is
// right, so signed_len cannot wrap. plain is assigned only on success.
bool open_with(const std::string& raw, const Key& key, std::string& plain) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  size_t signed_len = raw.size() - kMac;
  unsigned char mac[kMac];
  if (!sign(key, bytes, signed_len, mac)) {
    ERR_clear_error();
    return false;
  }
  // CRYPTO_memcmp takes the same time wherever the tags differ. A key whose tag does not match is
  // refused before any decryption.
  if (CRYPTO_memcmp(mac, bytes + signed_len, kMac) != 0) return false;

  const unsigned char* iv = bytes + kVersion + kStamp;
  const unsigned char* cipher = iv + kIv;
  // For a 89-byte raw token, signed_len is 57 and cipher_len is 57 - 1 - 8 - 16 = 32, which is two
  // blocks.
  size_t cipher_len = signed_len - kVersion - kStamp - kIv;
  if (cipher_len == 0 || cipher_len % kBlock != 0) return false;
  // Room for the block the cipher holds back until it has checked the PKCS#7 padding.
  std::string out(cipher_len + kBlock, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n1 = 0, n2 = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption.data(), iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &n1, cipher, static_cast<int>(cipher_len)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
    // A refused token leaves no reason behind for a later failure to report.
    ERR_clear_error();
    wipe(out);
    return false;
  }
  // n1 + n2 is the length of the plain text with its padding removed: 32 cipher bytes that end in
  // 5 padding bytes give 27.
  out.resize(static_cast<size_t>(n1) + static_cast<size_t>(n2));
  plain = std::move(out);
  return true;
}

}  // namespace

// '=' counts only in the last group of four and only in its third or fourth place, and no other
// character may follow it. "QQ==" gives the single byte 'A', while "AB=C" and "A===" are refused.
// Empty text decodes to nothing and returns true.
bool base64_decode(std::string_view text, bool url_safe, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + static_cast<size_t>(j)];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;
      v[j] = sextet(c, url_safe);
      if (v[j] < 0) return false;
    }
    uint32_t triple = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                      (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    out.push_back(static_cast<char>((triple >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(triple & 0xff));
  }
  return true;
}

// Each 3 bytes become 4 characters, and a short last group is padded with '=': "ab" gives "YWI=".
std::string base64_encode(std::string_view raw, bool url_safe) {
  const char* alphabet = url_safe
                             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((raw.size() + 2) / 3 * 4);
  for (size_t i = 0; i < raw.size(); i += 3) {
    size_t left = raw.size() - i;
    uint32_t triple = static_cast<uint32_t>(static_cast<unsigned char>(raw[i])) << 16;
    if (left > 1) triple |= static_cast<uint32_t>(static_cast<unsigned char>(raw[i + 1])) << 8;
    if (left > 2) triple |= static_cast<unsigned char>(raw[i + 2]);
    out.push_back(alphabet[(triple >> 18) & 63]);
    out.push_back(alphabet[(triple >> 12) & 63]);
    out.push_back(left > 1 ? alphabet[(triple >> 6) & 63] : '=');
    out.push_back(left > 2 ? alphabet[triple & 63] : '=');
  }
  return out;
}

// The 32 bytes, signing half first, become 44 characters; the raw copy is wiped after encoding.
std::string encode_key(const Key& key) {
  std::string raw(key.signing.begin(), key.signing.end());
  raw.append(key.encryption.begin(), key.encryption.end());
  std::string text = base64_encode(raw, true);
  wipe(raw);
  return text;
}

int encrypt(const Key& key, std::string_view plain, int64_t now,
            const std::array<unsigned char, 16>& iv, std::string& token, std::string& error) {
  std::string raw(1, '\x80');
  auto stamp = static_cast<uint64_t>(now);
  for (int shift = 56; shift >= 0; shift -= 8)
    raw.push_back(static_cast<char>((stamp >> shift) & 0xff));
  raw.append(iv.begin(), iv.end());
  size_t head = raw.size();
  // PKCS#7 adds 1 to 16 bytes, so one extra block is always room enough: 5 plain bytes become 16,
  // and 20 become 32.
  raw.resize(head + plain.size() + kBlock);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int n1 = 0, n2 = 0;
  auto* dst = reinterpret_cast<unsigned char*>(raw.data()) + head;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption.data(), iv.data()) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n1, &n2) != 1) {
    error = library_error("AES-128-CBC encryption failed");
    wipe(raw);
    return -1;
  }
  raw.resize(head + static_cast<size_t>(n1) + static_cast<size_t>(n2));
  unsigned char mac[kMac];
  // The tag covers the version, the time stamp, the IV and the ciphertext, which is exactly what
  // open_with signs again.
  if (!sign(key, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), mac)) {
    error = library_error("HMAC-SHA256 failed");
    return -1;
  }
  raw.append(reinterpret_cast<const char*>(mac), kMac);
  // A 5-byte plain text makes 73 raw bytes, which base64 writes as 100 characters.
  token = base64_encode(raw, true);
  return 0;
}

// key is written only after every check has passed. A 64-character text must be hexadecimal, since
// a base64 text of that length would decode to 48 bytes, not 32. A 32-byte key in base64 is 44
// characters.
int decode_key(std::string_view text, Key& key, std::string& error) {
  if (text.empty()) {
    error = "the key is empty";
    return -1;
  }
  std::string raw;
  bool ok;
  if (text.size() == 64) {
    ok = hex_decode(text, raw);
  } else {
    ok = base64_decode(text, false, raw) || base64_decode(text, true, raw);
  }
  if (!ok) {
    error = "the key is neither hexadecimal nor base64";
    wipe(raw);
    return -1;
  }
  if (raw.size() != 32) {
    error = "the key is " + std::to_string(raw.size()) + " bytes long instead of 32";
    wipe(raw);
    return -1;
  }
  for (size_t i = 0; i < 16; ++i) {
    key.signing[i] = static_cast<unsigned char>(raw[i]);
    key.encryption[i] = static_cast<unsigned char>(raw[16 + i]);
  }
  wipe(raw);
  return 0;
}

// Gives -1 without a reason for every refusal. That includes an empty keys list. plain is changed
// only when a key opens the token.
int verify_and_decrypt(std::string_view token, const std::vector<Key>& keys, int64_t max_age,
                       int64_t now, std::string& plain) {
  std::string raw;
  if (!base64_decode(token, true, raw)) return -1;
  if (raw.size() < kVersion + kStamp + kIv + kBlock + kMac) return -1;
  if (static_cast<unsigned char>(raw[0]) != 0x80) return -1;
  if ((raw.size() - kVersion - kStamp - kIv - kMac) % kBlock != 0) return -1;
  if (max_age > 0) {
    int64_t stamp = read_stamp(reinterpret_cast<const unsigned char*>(raw.data()) + kVersion);
    // With now 1000 and max_age 300, a stamp of 700 passes and 699 does not; a stamp of 1060
    // passes and 1061 does not.
    if (now > stamp + max_age || stamp > now + kMaxClockSkew) return -1;
  }
  // Keys are tried in order; the first whose tag matches and whose padding checks out gives the
  // plain text.
  for (const Key& key : keys) {
    if (open_with(raw, key, plain)) return 0;
  }
  return -1;
}

}  // namespace tavrin::fernet

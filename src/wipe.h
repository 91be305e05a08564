#pragma once

#include <openssl/crypto.h>

#include <string>

namespace tavrin {

// Overwrites a secret's bytes where they lie, then empties the text, so the
// secret does not linger in freed memory.
inline void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace tavrin

// The Fernet decoder: any token text is opened or refused without harm, and a
// token sealed from the input opens to exactly the input.
#include <string>

#include "../tests/fernet_seal.h"
#include "fernet.h"
#include "fuzz_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::string key_text = tavrin::testing::key_text('z');
  tavrin::fernet::Key key;
  std::string error;
  FUZZ_CHECK(tavrin::fernet::decode_key(key_text, key, error) == 0);

  std::string plain;
  int status = tavrin::fernet::verify_and_decrypt(input, {key}, 0, 0, plain);
  FUZZ_CHECK(status == 0 || status == -1);

  tavrin::fernet::Key any;
  if (tavrin::fernet::decode_key(input, any, error) != 0) FUZZ_CHECK(!error.empty());

  std::string token = tavrin::testing::seal(key_text, input, size);
  FUZZ_CHECK(tavrin::fernet::verify_and_decrypt(token, {key}, 0, 0, plain) == 0);
  FUZZ_CHECK(plain == input);
  std::string raw;
  FUZZ_CHECK(tavrin::fernet::base64_decode(tavrin::testing::base64_url(input), true, raw));
  FUZZ_CHECK(raw == input);
  return 0;
}

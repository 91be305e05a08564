// The key file and credentials file readers with the Fernet decoder: the
// first half of the input is the key file, the rest the credentials file.
#include <string>
#include <vector>

#include "credentials.h"
#include "fuzz_helpers.h"
#include "output.h"

// Log entries go nowhere; findings still reach standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string err;
  tavrin::set_logfile("/dev/null", err);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t cut = text.find('\x01');
  if (cut == std::string::npos) cut = text.size() / 2;
  tavrin::fuzzing::MemFile key_file(text.substr(0, cut));
  tavrin::fuzzing::MemFile creds_file(text.substr(std::min(cut + 1, text.size())));

  std::vector<std::string> lines;
  std::string err;
  FUZZ_CHECK(tavrin::read_lines(creds_file.path(), lines, err) == 0);
  for (const std::string& line : lines) FUZZ_CHECK(line.find('\n') == std::string::npos);

  std::string key_text;
  FUZZ_CHECK(tavrin::get_key(key_file.path(), key_text, err) == 0);
  FUZZ_CHECK(key_text.find('\n') == std::string::npos);
  tavrin::fernet::Key key;
  if (tavrin::open_key(key_text, key, err) != 0) return 0;
  tavrin::Creds creds;
  if (creds.get_creds(creds_file.path(), key, err) == 0) {
    FUZZ_CHECK(!creds.get_passwd().empty());
    if (creds.is_client()) {
      FUZZ_CHECK(!creds.get_client_id().empty() && !creds.get_login_realm().empty());
    } else {
      FUZZ_CHECK(!creds.get_username().empty());
      FUZZ_CHECK(creds.entries().count("Username") == 1);
    }
  }
  return 0;
}

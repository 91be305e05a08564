#pragma once

// The secrets of a run (the password, the access and the refresh token) as a
// quoted server text must not show them: a server or proxy that echoes what it
// was sent would otherwise put them on standard error, in the log and in a report.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// What a quoted text shows in place of a secret of the run.
inline constexpr std::string_view kHiddenSecret = "[hidden]";

// One secret of the run, held for hide_secrets in the forms it can come back
// in: as it is and form-encoded, as the token requests send it. The copies are
// wiped when the secret is replaced or released, and when the hold goes away;
// an empty secret holds nothing.
class SecretHold {
 public:
  SecretHold() = default;
  explicit SecretHold(std::string_view secret) { hold(secret); }
  SecretHold(const SecretHold&) = delete;
  SecretHold& operator=(const SecretHold&) = delete;
  ~SecretHold() { release(); }

  void hold(std::string_view secret);
  void release();

 private:
  friend std::string hide_secrets(std::string_view text);
  std::vector<std::string> forms_;
};

// The text with every occurrence of a secret held anywhere in the run replaced
// by kHiddenSecret, the longest form first where two overlap.
std::string hide_secrets(std::string_view text);

}  // namespace tavrin

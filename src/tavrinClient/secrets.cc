#include "tavrinClient/secrets.h"

#include <algorithm>

#include "tavrinClient/url.h"
#include "wipe.h"

namespace tavrin {

namespace {

// Every hold with a secret in it; a hold is listed from hold() to release().
std::vector<const SecretHold*>& holds() {
  static std::vector<const SecretHold*> listed;
  return listed;
}

}  // namespace

void SecretHold::hold(std::string_view secret) {
  release();
  if (secret.empty()) return;
  // Room made first, so that no form is copied as it grows and its old bytes freed unwiped.
  forms_.reserve(2);
  forms_.emplace_back(secret);
  std::string& encoded = forms_.emplace_back();
  encoded.reserve(3 * secret.size());
  append_query_escaped(secret, encoded);
  if (encoded == secret) {
    wipe(encoded);
    forms_.pop_back();
  }
  holds().push_back(this);
}

void SecretHold::release() {
  if (forms_.empty()) return;
  auto& listed = holds();
  listed.erase(std::remove(listed.begin(), listed.end(), this), listed.end());
  for (std::string& form : forms_) wipe(form);
  forms_.clear();
}

std::string hide_secrets(std::string_view text) {
  std::vector<const std::string*> forms;
  for (const SecretHold* hold : holds()) {
    for (const std::string& form : hold->forms_) forms.push_back(&form);
  }
  std::stable_sort(forms.begin(), forms.end(), [](const std::string* a, const std::string* b) {
    return a->size() > b->size();
  });
  std::string shown;
  shown.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    auto found = std::find_if(forms.begin(), forms.end(), [&](const std::string* form) {
      return text.compare(at, form->size(), *form) == 0;
    });
    if (found == forms.end()) {
      shown.push_back(text[at++]);
    } else {
      shown += kHiddenSecret;
      at += (*found)->size();
    }
  }
  return shown;
}

}  // namespace tavrin

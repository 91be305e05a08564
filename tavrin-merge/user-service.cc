#include "tavrin-merge/user-service.h"

#include "tavrinClient/url.h"

namespace tavrin::merge {

namespace {

bool is_text_list(const Json& value) {
  if (!value.is_array()) return false;
  for (const Json& e : value) {
    if (!e.is_string()) return false;
  }
  return true;
}

void copy_if_set(const std::string& from, std::string& to) {
  if (!from.empty()) to = from;
}

}  // namespace

void fill_struct(std::vector<update::UserData>& users, const update::UserData& input) {
  if (users.empty()) return;
  update::UserData& user = users.front();
  if (input.ATTRIBUTES && !input.ATTRIBUTES->empty()) {
    if (!user.ATTRIBUTES) user.ATTRIBUTES.emplace();
    for (const auto& [name, value] : *input.ATTRIBUTES) {
      // A list of texts goes to the server as that list; flattening it into
      // one text would replace the user's values with a single wrong one.
      (*user.ATTRIBUTES)[name] = is_text_list(value) ? value : Json(value_as_text(value));
    }
  }
  copy_if_set(input.Username, user.Username);
  copy_if_set(input.FirstName, user.FirstName);
  copy_if_set(input.LastName, user.LastName);
  copy_if_set(input.Email, user.Email);
}

int get_id(const std::vector<update::UserData>& users, std::string& id) {
  id.clear();
  if (users.empty()) {
    log_line("UserData is empty");
    return -1;
  }
  // Without an ID the update would go to the users collection itself.
  if (users.front().ID.empty()) {
    log_line("Error: the user record has no ID");
    return -1;
  }
  id = users.front().ID;
  return 0;
}

int send_data(HttpClient& http, const ClientArgs& args, const std::string& body,
              const std::string& id) {
  std::string url = realm_url(args.endpoint, args.realm) + "/users/" + path_escape(id);
  return PutData(http, args.token, url, body);
}

}  // namespace tavrin::merge

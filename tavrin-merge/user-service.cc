#include "tavrin-merge/user-service.h"

#include "tavrinClient/url.h"

namespace tavrin::merge {

namespace {

bool is_scalar(const Json& value) { return value.is_string() || value.is_number() || value.is_boolean(); }

// The server's form of an attribute: a list of texts. A list of texts,
// numbers or true/false becomes the list of their texts; anything else
// (a list holding lists, maps or null, or a single value) one text.
Json attribute_value(Json&& value) {
  if (!value.is_array()) return Json(value_as_text(value));
  for (const Json& e : value.elements()) {
    if (!is_scalar(e)) return Json(value_as_text(value));
  }
  for (Json& e : value.elements()) {
    if (!e.is_string()) e = Json(value_as_text(e));
  }
  return std::move(value);
}

void copy_if_set(std::string&& from, std::string& to, uint32_t& missing, uint32_t bit) {
  if (from.empty()) return;
  to = std::move(from);
  missing &= ~bit;
}

}  // namespace

void fill_struct(std::vector<update::UserData>& users, update::UserData&& input) {
  if (users.empty()) return;
  update::UserData& user = users.front();
  if (input.ATTRIBUTES && !input.ATTRIBUTES->empty()) {
    if (!user.ATTRIBUTES) user.ATTRIBUTES.emplace();
    for (auto& [name, value] : *input.ATTRIBUTES) (*user.ATTRIBUTES)[name] = attribute_value(std::move(value));
  }
  copy_if_set(std::move(input.Username), user.Username, user.Missing, update::kMissingUsername);
  copy_if_set(std::move(input.FirstName), user.FirstName, user.Missing, update::kMissingFirstName);
  copy_if_set(std::move(input.LastName), user.LastName, user.Missing, update::kMissingLastName);
  copy_if_set(std::move(input.Email), user.Email, user.Missing, update::kMissingEmail);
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

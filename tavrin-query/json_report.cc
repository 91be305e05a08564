#include "tavrin-query/json_report.h"

#include <string_view>

#include "tavrin-query/items.h"

namespace tavrin::query {

namespace {

void append_text(const std::string& text, std::string& out) { write_json_shown(Json(text), out); }

// A text member of an object: "KEY":TEXT, after a comma unless the object has just begun.
void append_member(std::string_view key, const std::string& text, std::string& out) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
  append_text(text, out);
}

// ,"KEY":[...]: an object for each element, its members written by members.
template <typename T, typename Members>
void append_objects(std::string_view key, const std::vector<T>& list, std::string& out,
                    const Members& members) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    members(list[i], out);
    out += '}';
  }
  out += ']';
}

// Writes the items of the JSON report: a field under the server's name with
// its value as sent, an attribute under its name with all its values.
class JsonItems : public ItemWriter {
 public:
  void field(const search::UserData& user, size_t index) override {
    if (user.SENT[index]) items[std::string(search::kSearchFields[index].key)] = *user.SENT[index];
  }

  void attribute(const std::string& name, const std::string&, const Json& values) override {
    if (values.is_null()) return;
    // A single value the server sent bare is still one of the attribute's values.
    items[name] = values.is_array() ? values : Json::array({values});
  }

  void keyword(const search::UserData& user, const search::KeywordItem& item) override {
    std::string key(item.key);
    switch (item.keyword) {
      case search::Keyword::Enabled:
        items[key] = Json(!user.STATE || user.STATE->Enabled);
        break;
      case search::Keyword::EmailVerified:
        items[key] = Json(user.STATE && user.STATE->EmailVerified);
        break;
      case search::Keyword::Created:
        if (user.STATE && user.STATE->CREATED) items[key] = *user.STATE->CREATED;
        break;
      case search::Keyword::RequiredActions:
        if (user.STATE && user.STATE->REQUIRED_ACTIONS) items[key] = *user.STATE->REQUIRED_ACTIONS;
        break;
    }
  }

  JsonMap items;
};

}  // namespace

Json json_items(const search::UserData& user, const std::set<std::string>& requested,
                std::set<std::string>* matched) {
  JsonItems writer;
  walk_items(user, requested, &writer, matched);
  return Json(writer.items);
}

std::string json_line(const search::UserData& user, const Json& items,
                      const std::vector<UsersGroup>* groups, bool group_attributes,
                      const std::vector<HeldRole>* roles) {
  std::string line = "{\"username\":";
  append_text(user.USERNAME, line);
  line += ",\"id\":";
  append_text(user.ID, line);
  line += ",\"items\":";
  write_json_shown(items, line);
  if (groups != nullptr) {
    append_objects(
        "groups", *groups, line, [group_attributes](const UsersGroup& group, std::string& out) {
          append_member("id", group.GROUP_ID, out);
          append_member("name", group.GROUP_NAME, out);
          append_member("path", group.GROUP_PATH, out);
          if (group_attributes) {
            out += ",\"attributes\":";
            write_json_shown(
                group.GROUP_ATTRIBUTES ? Json(*group.GROUP_ATTRIBUTES) : Json::object(), out);
          }
        });
  }
  if (roles != nullptr) {
    append_objects("roles", *roles, line, [](const HeldRole& role, std::string& out) {
      append_member("id", role.ID, out);
      append_member("name", role.NAME, out);
      if (!role.CLIENT.empty()) append_member("client", role.CLIENT, out);
    });
  }
  line += "}\n";
  return line;
}

}  // namespace tavrin::query

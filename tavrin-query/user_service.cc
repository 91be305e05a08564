#include "tavrin-query/user_service.h"

#include <locale.h>
#include <wctype.h>

#include <memory>
#include <type_traits>

namespace tavrin::query {

namespace {

const std::set<std::string> kFields = {"ID", "USERNAME", "FIRSTNAME", "LASTNAME", "EMAIL"};

const std::string& field_text(const search::UserData& user, const std::string& key) {
  if (key == "ID") return user.ID;
  if (key == "USERNAME") return user.USERNAME;
  if (key == "FIRSTNAME") return user.FIRSTNAME;
  if (key == "LASTNAME") return user.LASTNAME;
  return user.EMAIL;
}

// Decodes one UTF-8 sequence at text[i]; gives its length, or 0 when invalid.
size_t decode_utf8(const std::string& text, size_t i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, out = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, out = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, out = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return len;
}

void encode_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

struct LocaleDeleter {
  void operator()(std::remove_pointer_t<locale_t>* loc) const { freelocale(loc); }
};

// The C library's Unicode tables, independent of the process's own locale.
locale_t unicode_locale() {
  static const std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter> loc(
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)));
  return loc.get();
}

char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

}  // namespace

std::string upper_case(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t len = decode_utf8(text, i, c);
    if (len == 0) {
      encode_utf8(0xFFFD, out);
      ++i;
      continue;
    }
    encode_utf8(to_upper(c), out);
    i += len;
  }
  return out;
}

std::string FetchUserAttributes(const std::vector<search::UserData>& users,
                                const std::set<std::string>& requested, Results& results) {
  std::string id;
  for (const search::UserData& user : users) {
    for (const std::string& name : requested) {
      id = user.ID;
      std::string key = upper_case(name);
      if (key == "ATTRIBUTES") continue;
      if (kFields.count(key) != 0) {
        results[key] = field_text(user, key);
        continue;
      }
      if (!user.ATTRIBUTES) continue;
      auto it = user.ATTRIBUTES->find(name);
      if (it == user.ATTRIBUTES->end()) continue;
      const Json& values = it->second;
      // Only the first of a list of values is reported; an empty list, a value
      // that is not a list, or a null first value reports nothing.
      if (!values.is_array() || values.empty() || values.front().is_null()) continue;
      results[key] = value_as_text(values.front());
    }
  }
  return id;
}

int any_user_data(HttpClient& http, const std::string& endpoint, const std::string& realm,
                  const std::string& token, const std::string& username,
                  const std::set<std::string>& requested, Results& results, std::string& user_id) {
  user_id.clear();
  std::vector<search::UserData> users;
  if (ReceiveUserData(http, endpoint, realm, token, username, users) != 0) {
    log_line("Error by receiving user data");
    return -1;
  }
  if (users.empty()) {
    log_line("Error, user_data is empty");
    return -1;
  }
  user_id = FetchUserAttributes(users, requested, results);
  return 0;
}

void FetchUsersGroups(const std::vector<UsersGroup>& groups, Results& results) {
  for (const UsersGroup& group : groups) results["groups:" + group.GROUP_NAME + ",id"] = group.GROUP_ID;
}

void FetchGroupsAttributes(const GroupsAttr& group, Results& results) {
  if (!group.GROUP_ATTRIBUTES) return;
  for (const auto& [name, value] : *group.GROUP_ATTRIBUTES) {
    results["group_attributes:" + group.NAME + ",attribute:" + name] = value_as_text(value);
  }
}

int any_groups(HttpClient& http, const std::string& endpoint, const std::string& realm,
               const std::string& token, const std::set<std::string>& requested,
               const std::string& user_id, Results& results) {
  bool want_groups = requested.count("groups") != 0;
  bool want_attributes = requested.count("groups_attributes") != 0;
  if (!want_groups && !want_attributes) return 0;
  std::vector<UsersGroup> groups;
  if (ReceiveUsersGroup(http, endpoint, realm, token, user_id, groups, want_attributes) != 0) {
    log_line("Error by receiving group data");
    return -1;
  }
  if (want_groups) FetchUsersGroups(groups, results);
  if (!want_attributes) return 0;
  for (UsersGroup& listed : groups) {
    GroupsAttr group;
    if (listed.full_form()) {
      group.NAME = std::move(listed.GROUP_NAME);
      group.GROUP_ATTRIBUTES = std::move(listed.GROUP_ATTRIBUTES);
    } else if (ReceiveGroupsAttributes(http, endpoint, realm, token, listed.GROUP_ID, group) != 0) {
      return -1;
    }
    FetchGroupsAttributes(group, results);
  }
  return 0;
}

}  // namespace tavrin::query

#include "records.h"

#include "unicode.h"
#include "user_fields.h"

namespace tavrin {

namespace {

// The search tool's fields; with keep, only the attributes it names.
FieldDecoder search_fields(search::UserData& r, const std::set<std::string>* keep) {
  FieldDecoder fields;
  fields.text("id", r.ID)
      .text("username", r.USERNAME)
      .text("firstName", r.FIRSTNAME)
      .text("lastName", r.LASTNAME)
      .text("email", r.EMAIL)
      .map("attributes", r.ATTRIBUTES, keep)
      .boolean("enabled", r.Enabled);
  return fields;
}

// Decodes the record with the account's state beside the fields.
bool decode_with_state(JsonReader& reader, FieldDecoder& fields, search::UserData& r) {
  auto state = std::make_shared<search::AccountState>();
  fields.boolean("emailVerified", state->EmailVerified)
      .value("createdTimestamp", state->CREATED)
      .value("requiredActions", state->REQUIRED_ACTIONS);
  if (!fields.apply(reader)) return false;
  state->Enabled = r.Enabled;
  r.STATE = std::move(state);
  return true;
}

}  // namespace

bool search::decode_value(JsonReader& reader, search::UserData& r) {
  return search_fields(r, nullptr).apply(reader);
}

namespace {

bool disabled(const search::UserData& user) { return !user.Enabled; }
bool disabled(const update::UserData& user) {
  return !user.Enabled && !user.lacks(&update::HeldKeys::enabled);
}
bool keeps_disabled(const search::UserList& list) { return list.keep_disabled; }
bool keeps_disabled(const update::UserList& list) { return list.keep_disabled; }
const std::string& name_of(const search::UserData& user) { return user.USERNAME; }
const std::string& name_of(const update::UserData& user) { return user.Username; }

// Decodes a list of user records; with the list's user name, each record is
// judged as soon as it is read and at most `most` of those kept are held.
template <typename List, typename Decode>
bool decode_users(JsonReader& reader, List& list, size_t most, Decode decode) {
  if (reader.kind() != JsonReader::Kind::List) return reader.skip();
  list.users.clear();
  list.set_aside.clear();
  if (!reader.enter_list()) return false;
  typename decltype(list.users)::value_type read;
  while (reader.next_element()) {
    if (list.username == nullptr) {
      if (!decode(reader, list.users.emplace_back())) return false;
      continue;
    }
    read = {};
    if (!decode(reader, read)) return false;
    if (!equal_lowered(name_of(read), *list.username)) {
      list.set_aside.push_back(SetAside::OtherUser);
    } else if (disabled(read) && !keeps_disabled(list)) {
      list.set_aside.push_back(SetAside::Disabled);
    } else if (list.users.size() < most) {
      list.users.push_back(std::move(read));
    }
  }
  return !reader.failed();
}

// The fields as sent, and the texts among them in the text fields.
bool decode_sent(JsonReader& reader, search::UserData& r, const std::set<std::string>* keep,
                 bool state) {
  FieldDecoder fields;
  for (size_t i = 0; i < search::kSearchFieldKeys.size(); ++i) {
    fields.value(search::kSearchFieldKeys[i], r.SENT[i]);
  }
  fields.map("attributes", r.ATTRIBUTES, keep).boolean("enabled", r.Enabled);
  if (!(state ? decode_with_state(reader, fields, r) : fields.apply(reader))) return false;
  std::string* texts[] = {&r.ID, &r.USERNAME, &r.FIRSTNAME, &r.LASTNAME, &r.EMAIL};
  for (size_t i = 0; i < search::kSearchFieldKeys.size(); ++i) {
    if (r.SENT[i] && r.SENT[i]->is_string()) *texts[i] = r.SENT[i]->text();
  }
  return true;
}

}  // namespace

bool search::decode_value(JsonReader& reader, search::UserList& list) {
  return decode_users(reader, list, SIZE_MAX, [&list](JsonReader& r, search::UserData& user) {
    if (list.sent) return decode_sent(r, user, list.keep, list.state);
    FieldDecoder fields = search_fields(user, list.keep);
    return list.state ? decode_with_state(r, fields, user) : fields.apply(r);
  });
}

namespace {

// The update tool's fields; with a sink, the attributes go to it instead.
bool decode_update(JsonReader& reader, update::UserData& r, MemberSink* attributes = nullptr) {
  // Only a record decoded from an object can lack keys.
  const bool from_object = reader.kind() == JsonReader::Kind::Map;
  update::HeldKeys& held = r.Held.emplace();
  FieldDecoder fields;
  for (const update::UserField& field : update::kUserFields) bind_field(fields, field, r);
  fields.text("id", r.ID, &held.id)
      .text("createdTimestamp", r.CreatedTimestamp, &held.createdTimestamp)
      .boolean("totp", r.Totp, &held.totp)
      .text("federationLink", r.FederationLink, &held.federationLink)
      .text_list("disableableCredentialTypes", r.DisableableCredentialTypes)
      .integer("notBefore", r.NotBefore, &held.notBefore)
      .map("access", r.Access);
  if (attributes != nullptr) {
    fields.members("attributes", *attributes);
  } else {
    fields.map("attributes", r.ATTRIBUTES);
  }
  bool read = fields.apply(reader);
  if (!from_object) r.Held.reset();
  return read;
}

}  // namespace

bool update::decode_value(JsonReader& reader, update::UserData& r) {
  return decode_update(reader, r);
}

bool update::decode_value(JsonReader& reader, update::CheckedUser& checked) {
  // Every attribute comes back as a list: at least twice the values of the
  // input that set it, which the input's own limit allowed. Nothing of them is
  // kept but one flag per attribute the input set.
  reader.allow_values(3 * kJsonMaxValues);
  return decode_update(reader, checked.user, checked.attributes);
}

bool update::decode_value(JsonReader& reader, update::MergeInput& input) {
  update::UserData& r = input.user;
  r.Held.emplace();
  FieldDecoder fields;
  fields.collect_unknown(input.unused_keys);
  for (const update::UserField& field : update::kUserFields) {
    if (field.source == update::FieldSource::Input) bind_field(fields, field, r);
  }
  return fields.map("attributes", r.ATTRIBUTES).apply(reader);
}

bool update::decode_value(JsonReader& reader, update::UserList& list) {
  return decode_users(reader, list, 1,
                      [](JsonReader& r, update::UserData& user) { return decode_update(r, user); });
}

bool decode_value(JsonReader& reader, UsersGroup& r) {
  return FieldDecoder()
      .text("id", r.GROUP_ID)
      .text("name", r.GROUP_NAME)
      .text("path", r.GROUP_PATH)
      .map("attributes", r.GROUP_ATTRIBUTES)
      .flag("realmRoles", r.ROLE_MAPPINGS)
      .flag("clientRoles", r.ROLE_MAPPINGS)
      .apply(reader);
}

bool decode_value(JsonReader& reader, GroupsAttr& r) {
  return FieldDecoder().text("name", r.NAME).map("attributes", r.GROUP_ATTRIBUTES).apply(reader);
}

bool decode_value(JsonReader& reader, UserProfile& profile) {
  // A profile is a few KiB: read whole, then the two things kept are picked out.
  Json document;
  if (!reader.read(document)) return false;
  if (!document.is_object()) return true;
  for (const Json::Member& member : document.members()) {
    if (member.first == "unmanagedAttributePolicy" && member.second.is_string()) {
      profile.unmanaged_policy = member.second.text();
    }
    if (member.first != "attributes" || !member.second.is_array()) continue;
    for (const Json& attribute : member.second.elements()) {
      if (!attribute.is_object()) continue;
      for (const Json::Member& field : attribute.members()) {
        if (field.first == "name" && field.second.is_string())
          profile.declared.insert(field.second.text());
      }
    }
  }
  return true;
}

bool decode_value(JsonReader& reader, ServerVersion& server) {
  // Of the large server info only the system part is kept.
  std::optional<JsonMap> system;
  if (!FieldDecoder().map("systemInfo", system).apply(reader)) return false;
  if (!system) return true;
  auto it = system->find("version");
  if (it != system->end() && it->second.is_string()) server.version = it->second.text();
  return true;
}

bool decode_value(JsonReader& reader, FoundGroup& r) {
  return FieldDecoder()
      .text("id", r.ID)
      .text("path", r.PATH)
      .integer("subGroupCount", r.SUBGROUPS)
      .apply(reader);
}

}  // namespace tavrin

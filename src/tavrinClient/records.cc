#include "records.h"

namespace tavrin {

namespace {
// The fields that are neither lists nor maps (an absent list or map is null already).
constexpr uint32_t kScalarFields = 0x7FFFu & ~((1u << 10) | (1u << 11) | (1u << 13) | (1u << 14));
}  // namespace

bool decode_value(JsonReader& reader, AuthData& r) {
  return FieldDecoder().text("access_token", r.Access_token).text("token_type", r.Token_type).apply(reader);
}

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

}  // namespace

bool search::decode_value(JsonReader& reader, search::UserData& r) {
  return search_fields(r, nullptr).apply(reader);
}

bool search::decode_value(JsonReader& reader, search::UserList& list) {
  if (reader.kind() != JsonReader::Kind::List) return reader.skip();
  list.users.clear();
  if (!reader.enter_list()) return false;
  while (reader.next_element()) {
    if (!search_fields(list.users.emplace_back(), list.keep).apply(reader)) return false;
  }
  return !reader.failed();
}

namespace {

// The update tool's fields; with keep, only the attributes it names.
bool decode_update(JsonReader& reader, update::UserData& r, const std::set<std::string>* keep) {
  uint32_t present = 0;
  // Only a record decoded from an object can lack keys.
  const bool from_object = reader.kind() == JsonReader::Kind::Map;
  bool read = FieldDecoder()
                  .track(present)
                  .text("id", r.ID)
                  .text("createdTimestamp", r.CreatedTimestamp)
                  .text("username", r.Username)
                  .boolean("enabled", r.Enabled)
                  .boolean("totp", r.Totp)
                  .boolean("emailVerified", r.EmailVerified)
                  .text("firstName", r.FirstName)
                  .text("lastName", r.LastName)
                  .text("email", r.Email)
                  .text("federationLink", r.FederationLink)
                  .text_list("disableableCredentialTypes", r.DisableableCredentialTypes)
                  .text_list("requiredActions", r.RequiredActions)
                  .integer("notBefore", r.NotBefore)
                  .map("access", r.Access)
                  .map("attributes", r.ATTRIBUTES, keep)
                  .apply(reader);
  r.Missing = from_object ? ~present & kScalarFields : 0;
  return read;
}

}  // namespace

bool update::decode_value(JsonReader& reader, update::UserData& r) {
  return decode_update(reader, r, nullptr);
}

bool update::decode_value(JsonReader& reader, update::KeptUser& kept) {
  return decode_update(reader, kept.user, kept.keep);
}

bool decode_value(JsonReader& reader, UsersGroup& r) {
  return FieldDecoder()
      .text("id", r.GROUP_ID)
      .text("name", r.GROUP_NAME)
      .map("attributes", r.GROUP_ATTRIBUTES)
      .flag("realmRoles", r.ROLE_MAPPINGS)
      .flag("clientRoles", r.ROLE_MAPPINGS)
      .apply(reader);
}

bool decode_value(JsonReader& reader, GroupsAttr& r) {
  return FieldDecoder().text("name", r.NAME).map("attributes", r.GROUP_ATTRIBUTES).apply(reader);
}

}  // namespace tavrin

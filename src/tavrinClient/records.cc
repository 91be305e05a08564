#include "records.h"

namespace tavrin {

namespace {
// The fields that are neither lists nor maps (an absent list or map is null already).
constexpr uint32_t kScalarFields = 0x7FFFu & ~((1u << 10) | (1u << 11) | (1u << 13) | (1u << 14));
}  // namespace

void decode_value(Json&& value, AuthData& r) {
  FieldDecoder().text("access_token", r.Access_token).text("token_type", r.Token_type).apply(std::move(value));
}

void search::decode_value(Json&& value, search::UserData& r) {
  FieldDecoder()
      .text("id", r.ID)
      .text("username", r.USERNAME)
      .text("firstName", r.FIRSTNAME)
      .text("lastName", r.LASTNAME)
      .text("email", r.EMAIL)
      .map("attributes", r.ATTRIBUTES)
      .boolean("enabled", r.Enabled)
      .apply(std::move(value));
}

void update::decode_value(Json&& value, update::UserData& r) {
  uint32_t present = 0;
  // Only a record decoded from an object can lack keys.
  const bool from_object = value.is_object();
  FieldDecoder()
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
      .map("attributes", r.ATTRIBUTES)
      .apply(std::move(value));
  r.Missing = from_object ? ~present & kScalarFields : 0;
}

void decode_value(Json&& value, UsersGroup& r) {
  FieldDecoder()
      .text("id", r.GROUP_ID)
      .text("name", r.GROUP_NAME)
      .map("attributes", r.GROUP_ATTRIBUTES)
      .flag("realmRoles", r.ROLE_MAPPINGS)
      .flag("clientRoles", r.ROLE_MAPPINGS)
      .apply(std::move(value));
}

void decode_value(Json&& value, GroupsAttr& r) {
  FieldDecoder().text("name", r.NAME).map("attributes", r.GROUP_ATTRIBUTES).apply(std::move(value));
}

}  // namespace tavrin

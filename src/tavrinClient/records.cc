#include "records.h"

namespace tavrin {

void decode_value(const OrderedJson& value, AuthData& r) {
  FieldDecoder().text("access_token", r.Access_token).text("token_type", r.Token_type).apply(value);
}

void search::decode_value(const OrderedJson& value, search::UserData& r) {
  FieldDecoder()
      .text("id", r.ID)
      .text("username", r.USERNAME)
      .text("firstName", r.FIRSTNAME)
      .text("lastName", r.LASTNAME)
      .text("email", r.EMAIL)
      .map("attributes", r.ATTRIBUTES)
      .apply(value);
}

void update::decode_value(const OrderedJson& value, update::UserData& r) {
  FieldDecoder()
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
      .apply(value);
}

void decode_value(const OrderedJson& value, UsersGroup& r) {
  FieldDecoder()
      .text("id", r.GROUP_ID)
      .text("name", r.GROUP_NAME)
      .map("attributes", r.GROUP_ATTRIBUTES)
      .flag("realmRoles", r.ROLE_MAPPINGS)
      .flag("clientRoles", r.ROLE_MAPPINGS)
      .apply(value);
}

void decode_value(const OrderedJson& value, GroupsAttr& r) {
  FieldDecoder().text("name", r.NAME).map("attributes", r.GROUP_ATTRIBUTES).apply(value);
}

}  // namespace tavrin

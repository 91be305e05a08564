#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "field_decoder.h"

namespace tavrin {

// Why a record of a lookup answer was set aside.
enum class SetAside : uint8_t { OtherUser, Disabled };

namespace search {

// A user account's state beside its fields.
struct AccountState {
  bool Enabled = true;
  bool EmailVerified = false;
  // "createdTimestamp" and "requiredActions" as sent, unset where absent.
  std::optional<Json> CREATED;
  std::optional<Json> REQUIRED_ACTIONS;
};

// The user record as the search tool reads it; fields are named as the
// report's upper-case keys.
struct UserData {
  std::string ID;
  std::string USERNAME;
  std::string FIRSTNAME;
  std::string LASTNAME;
  std::string EMAIL;
  std::optional<JsonMap> ATTRIBUTES;
  // "enabled" as read; a record without it counts as enabled.
  bool Enabled = true;
  // Decoded with UserList::state: the account's state; null otherwise, so
  // that a record costs no more than before when the report does not ask.
  std::shared_ptr<const AccountState> STATE;
  // Decoded with UserList::sent: the five fields above as the server sent
  // them, in that order, unset where absent; a text fills its field too.
  std::array<std::optional<Json>, 5> SENT;
};

// The server's names of the five fields, in the order of UserData and SENT.
inline constexpr std::array<std::string_view, 5> kSearchFieldKeys = {"id", "username", "firstName",
                                                                     "lastName", "email"};

bool decode_value(JsonReader& reader, UserData& record);

// The answer of a user search; each record keeps only the attributes named in
// keep, all of them when keep is null. With a user name, only the records of
// that user (the names lowered as the server lowers them) that are not
// disabled are kept, so that a list of other records costs no memory; why each
// other one was set aside is noted in the list's order.
struct UserList {
  std::vector<UserData> users;
  const std::set<std::string>* keep = nullptr;
  const std::string* username = nullptr;
  std::vector<SetAside> set_aside;
  // Keeps each record's fields as sent (UserData::SENT) too.
  bool sent = false;
  // Keeps the disabled records of the user too.
  bool keep_disabled = false;
  // Decodes each record's state (UserData::STATE) too.
  bool state = false;
};

bool decode_value(JsonReader& reader, UserList& list);

}  // namespace search

template <>
struct ExpectsList<search::UserList> : std::true_type {};

namespace update {

// Which keys of the record's scalar fields a decoded map held, named as the keys.
struct HeldKeys {
  bool id = false;
  bool createdTimestamp = false;
  bool username = false;
  bool enabled = false;
  bool totp = false;
  bool emailVerified = false;
  bool firstName = false;
  bool lastName = false;
  bool email = false;
  bool federationLink = false;
  bool notBefore = false;
  bool requiredActions = false;
};

// The user record as the update tool reads and writes it back.
struct UserData {
  std::string ID;
  std::string CreatedTimestamp;
  std::string Username;
  bool Enabled = false;
  bool Totp = false;
  bool EmailVerified = false;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string FederationLink;
  std::optional<TextList> DisableableCredentialTypes;
  std::optional<TextList> RequiredActions;
  int64_t NotBefore = 0;
  std::optional<JsonMap> Access;
  std::optional<JsonMap> ATTRIBUTES;
  // The scalar keys the decoded answer held; unset for a record not decoded
  // from a map, which lacks none. A field whose key was lacking is written as
  // null, which the server leaves unchanged, instead of an empty value that
  // would clear it ("enabled" false disables the user).
  std::optional<HeldKeys> Held;

  bool lacks(bool HeldKeys::*key) const { return Held && !(*Held.*key); }
};

bool decode_value(JsonReader& reader, UserData& record);

// One user record read back to be checked: its attributes are not kept but
// handed to the sink one by one as they are decoded.
struct CheckedUser {
  UserData user;
  MemberSink* attributes = nullptr;
};

bool decode_value(JsonReader& reader, CheckedUser& checked);

// A merge's input: the fields a merge takes (those of kUserFields an input
// sets, and the attributes, in any letter case), with the keys of those fields it holds in
// user.Held, and the keys of the members it does not take, in the input's
// order; their values are checked and passed over without being kept.
struct MergeInput {
  UserData user;
  std::vector<std::string> unused_keys;
};

bool decode_value(JsonReader& reader, MergeInput& input);

// The answer of a user search in the update tool's form, kept as the search
// tool's is; here only the first record kept is held: the update goes to it.
// A record whose "enabled" is present and not true is disabled, and set aside
// unless keep_disabled.
struct UserList {
  std::vector<UserData> users;
  const std::string* username = nullptr;
  std::vector<SetAside> set_aside;
  bool keep_disabled = false;
};

bool decode_value(JsonReader& reader, UserList& list);

}  // namespace update

template <>
struct ExpectsList<update::UserList> : std::true_type {};

// One element of the list of a user's groups. Asked for in the full form, the
// server adds each group's attributes and role mappings.
struct UsersGroup {
  std::string GROUP_ID;
  std::string GROUP_NAME;
  std::string GROUP_PATH;
  std::optional<JsonMap> GROUP_ATTRIBUTES;
  bool ROLE_MAPPINGS = false;

  // An element in the brief form carries neither attributes nor role mappings.
  bool full_form() const { return GROUP_ATTRIBUTES.has_value() || ROLE_MAPPINGS; }
};

// One group as read by its ID.
struct GroupsAttr {
  std::string NAME;
  std::optional<JsonMap> GROUP_ATTRIBUTES;
};

// A group as found by its path, or as a listing of groups gives it.
struct FoundGroup {
  std::string ID;
  std::string PATH;
  // "subGroupCount" where the server gives it, else -1.
  int64_t SUBGROUPS = -1;
};

bool decode_value(JsonReader& reader, UsersGroup& record);
bool decode_value(JsonReader& reader, GroupsAttr& record);
bool decode_value(JsonReader& reader, FoundGroup& record);

// What a realm's user profile says about storing attributes: the names of the
// attributes it declares, and its unmanaged attribute policy ("" when off).
struct UserProfile {
  std::set<std::string> declared;
  std::string unmanaged_policy;
};

bool decode_value(JsonReader& reader, UserProfile& profile);

// Where the server's admin console sets the unmanaged attribute policy, named as it shows it.
inline constexpr std::string_view kUnmanagedPolicySetting =
    "Realm settings > General > Unmanaged Attributes";

// The server's version, from its server info ("" when it does not say).
struct ServerVersion {
  std::string version;
};

bool decode_value(JsonReader& reader, ServerVersion& server);

}  // namespace tavrin

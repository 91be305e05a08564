#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "field_decoder.h"
#include "records.h"

namespace tavrin::update {

// How the server compares a value it stores with the one sent: byte for byte,
// once both are lowered as it lowers user names (it stores them lowered), or,
// for a list it keeps as a set, in any order and with no list as an empty one.
enum class ServerCompare : uint8_t { Exact, Lowered, AsSet };

// Who sets a field: an input file or a batch line's merge, or only an option
// of its own (a flag in an input has always been passed over).
enum class FieldSource : uint8_t { Input, Option };

// Where a record keeps a field: a text, a flag or a list of texts.
using FieldMember =
    std::variant<std::string UserData::*, bool UserData::*, std::optional<TextList> UserData::*>;

// One field of the user's record that an input sets: its JSON key as the
// server names it, the member holding it, the member that tells whether a
// decoded map held its key, how the server compares it, who sets it, and why
// the server may accept a value of it and not store it ("" for the realm's
// user profile).
struct UserField {
  std::string_view key;
  FieldMember member;
  bool HeldKeys::*held;
  ServerCompare compare;
  FieldSource source = FieldSource::Input;
  std::string_view unstored_why = "";
};

// The fields an input sets, in the order the plan, the summary and the warnings name them.
inline constexpr std::array<UserField, 7> kUserFields = {{
    {"username", &UserData::Username, &HeldKeys::username, ServerCompare::Lowered},
    {"firstName", &UserData::FirstName, &HeldKeys::firstName, ServerCompare::Exact},
    {"lastName", &UserData::LastName, &HeldKeys::lastName, ServerCompare::Exact},
    {"email", &UserData::Email, &HeldKeys::email, ServerCompare::Lowered},
    {"enabled", &UserData::Enabled, &HeldKeys::enabled, ServerCompare::Exact, FieldSource::Option},
    {"emailVerified", &UserData::EmailVerified, &HeldKeys::emailVerified, ServerCompare::Exact,
     FieldSource::Option},
    // The server drops an action that the realm has not enabled, and answers 204.
    {"requiredActions", &UserData::RequiredActions, &HeldKeys::requiredActions,
     ServerCompare::AsSet, FieldSource::Option,
     "the server keeps only the required actions the realm has enabled (in the admin console "
     "under Authentication > Required actions)"},
}};

// The field of kUserFields with this key; null when none has it.
const UserField* user_field(std::string_view key);

// Whether the server takes the two texts for one, compared as how says.
bool server_equal(ServerCompare how, std::string_view a, std::string_view b);

// Binds the field's key to its member in record, telling in record.Held, which
// must be set, whether the map held the key.
void bind_field(FieldDecoder& fields, const UserField& field, UserData& record);

// Whether the input gives the field a value that a merge copies: a text that
// is not empty, a list, or a flag whose key the input held.
bool gives(const UserField& field, const UserData& input);

// Moves the field's value from one record into another, which then holds its
// key; the other fields of from are left as they were.
void move_field(const UserField& field, UserData& from, UserData& to);

// Copies the field's value from one record into another.
void copy_field(const UserField& field, const UserData& from, UserData& to);

// Whether the server takes the field's values in the two records for one:
// equal, or, for a field it lowers, equal once both are lowered as it lowers them.
bool same_to_server(const UserField& field, const UserData& a, const UserData& b);

// The field's value as JSON; nullopt for an empty text or a list the record lacks.
std::optional<Json> field_value(const UserField& field, const UserData& record);

}  // namespace tavrin::update

#include "tavrinClient/user_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin::update {
namespace {

// A row of each kind, as the table may hold them: a text, a flag and a list.
// The list's held key is borrowed; the flag's is its own.
constexpr std::array<UserField, 3> kEveryKind = {{
    {"firstName", &UserData::FirstName, &HeldKeys::firstName, ServerCompare::Exact},
    {"emailVerified", &UserData::EmailVerified, &HeldKeys::emailVerified, ServerCompare::Exact},
    {"requiredActions", &UserData::RequiredActions, &HeldKeys::notBefore, ServerCompare::Exact},
}};

TEST(UserFields, RowsOfEveryKindDecodeMoveAndShow) {
  UserData input;
  input.Held.emplace();
  FieldDecoder fields;
  for (const UserField& field : kEveryKind) bind_field(fields, field, input);
  JsonReader reader(R"({"FIRSTNAME":"","emailverified":true,"requiredActions":["A","B"]})");
  ASSERT_TRUE(fields.apply(reader));
  EXPECT_FALSE(input.lacks(&HeldKeys::firstName));
  EXPECT_FALSE(input.lacks(&HeldKeys::emailVerified));
  EXPECT_TRUE(input.lacks(&HeldKeys::email));
  // An empty text gives nothing; a flag or a list whose key was there does.
  EXPECT_FALSE(gives(kEveryKind[0], input));
  EXPECT_TRUE(gives(kEveryKind[1], input));
  EXPECT_TRUE(gives(kEveryKind[2], input));
  EXPECT_EQ(field_value(kEveryKind[0], input), std::nullopt);
  EXPECT_EQ(field_value(kEveryKind[1], input), Json(true));
  EXPECT_EQ(field_value(kEveryKind[2], input), Json::array({"A", "B"}));

  UserData fetched;
  fetched.Held.emplace();
  fetched.FirstName = "F";
  for (const UserField& field : kEveryKind) {
    if (gives(field, input)) move_field(field, input, fetched);
  }
  EXPECT_EQ(fetched.FirstName, "F");
  EXPECT_TRUE(fetched.lacks(&HeldKeys::firstName));
  EXPECT_TRUE(fetched.EmailVerified);
  EXPECT_FALSE(fetched.lacks(&HeldKeys::emailVerified));
  EXPECT_EQ(fetched.RequiredActions, (TextList{"A", "B"}));
  UserData part;
  for (const UserField& field : kEveryKind) copy_field(field, fetched, part);
  for (const UserField& field : kEveryKind) EXPECT_TRUE(same_to_server(field, part, fetched));
}

// After the update the merge reads the user back and takes a name field as
// stored when the server would take the value read back for the one sent:
// user names and e-mail addresses as it lowers them, beyond ASCII too; the
// other fields byte for byte.
TEST(UserFields, ReadBackComparisonAsTheServerStores) {
  struct Case {
    std::string_view key;
    const char* sent;
    const char* read_back;
    bool stored;
  };
  const Case cases[] = {
      {"username", "Alice", "alice", true},
      {"username", "alice", "alicia", false},
      {"username", "\xc3\x89LISE", "\xc3\xa9lise", true},  // ÉLISE
      {"username", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", true},
      {"username", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83", false},
      {"username",
       "\xe2\x84\xaa"
       "ate",
       "kate", true},  // Kelvin sign
      {"username",
       "\xc5\xbf"
       "taff",
       "staff", false},  // long s
      {"username",
       "\xff"
       "A",
       "\xff"
       "a",
       true},
      {"email", "\xc4\xb0stanbul@X.org", "i\xcc\x87stanbul@x.org", true},  // dotted capital I
      {"email", "\xc4\xb0stanbul@x.org", "istanbul@x.org", false},
      {"email",
       "Stra\xc3\x9f"
       "e@x.org",
       "strasse@x.org", false},  // sharp s
      {"firstName", "\xc3\x89lise", "\xc3\xa9lise", false},
      {"firstName", "Al", "Al", true},
      {"lastName", "Smith", "smith", false},
      {"lastName", "", "", true},
  };
  for (const Case& c : cases) {
    const UserField* field = nullptr;
    for (const UserField& f : kUserFields) field = f.key == c.key ? &f : field;
    ASSERT_NE(field, nullptr) << c.key;
    auto member = std::get<std::string UserData::*>(field->member);
    UserData sent, read_back;
    sent.*member = c.sent;
    read_back.*member = c.read_back;
    EXPECT_EQ(same_to_server(*field, sent, read_back), c.stored) << c.key << ": " << c.sent;
    EXPECT_EQ(same_to_server(*field, read_back, sent), c.stored) << c.key << ": " << c.sent;
  }
}

}  // namespace
}  // namespace tavrin::update

#include "tavrinClient/user_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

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
    if (gives(field, input)) move_field(field, std::move(input), fetched);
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

}  // namespace
}  // namespace tavrin::update

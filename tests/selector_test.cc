#include "tavrin-query/selector.h"

#include "test_helpers.h"

namespace tavrin::query {
namespace {

using testing::Captured;

// Parses the words with the selectors and -user declared; the selector they give.
OptionSet::Outcome select(const std::vector<std::string>& words, Selector& selector,
                          std::string* err = nullptr) {
  OptionSet options("prog");
  options.declare("user", "a <name> of the user", true);
  declare_selectors(options, selector);
  Captured io;
  OptionSet::Outcome outcome = options.parse(words);
  if (outcome == OptionSet::Outcome::Parsed) select_user_names(options, selector);
  if (err != nullptr) *err = io.err();
  return outcome;
}

TEST(Selector, EachOptionGivesItsKind) {
  Selector selector;
  ASSERT_EQ(select({"-user", "a,,b"}, selector), OptionSet::Outcome::Parsed);
  EXPECT_EQ(std::get<UserNames>(selector), (UserNames{"a", "", "b"}));
  ASSERT_EQ(select({}, selector = {}), OptionSet::Outcome::Parsed);
  EXPECT_EQ(std::get<UserNames>(selector), (UserNames{""}));
  ASSERT_EQ(select({"-where", "Email=a=b"}, selector = {}), OptionSet::Outcome::Parsed);
  const Where& where = std::get<Where>(selector);
  EXPECT_EQ(where.key, "Email");
  EXPECT_EQ(where.value, "a=b");
  EXPECT_EQ(where.field, "email");
  ASSERT_EQ(select({"-group=/staff/dev/"}, selector = {}), OptionSet::Outcome::Parsed);
  EXPECT_EQ(std::get<GroupPath>(selector).segments, (std::vector<std::string>{"staff", "dev"}));
}

TEST(Selector, RefusedValuesAndCombinations) {
  const struct {
    std::vector<std::string> words;
    const char* complaint;
  } cases[] = {
      {{"-where", "department"}, "invalid value \"department\" for -where: want KEY=VALUE"},
      {{"-group", "/a//b"}, "invalid value \"/a//b\" for -group: a group path names"},
      {{"-where", "a=b", "-group", "staff"}, "-group and -where cannot be given together"},
      {{"-user", "a", "-where", "a=b"}, "-user and -where cannot be given together"},
  };
  for (const auto& c : cases) {
    Selector selector;
    std::string err;
    EXPECT_EQ(select(c.words, selector, &err), OptionSet::Outcome::Error) << c.words.front();
    EXPECT_NE(err.find(c.complaint), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tavrin::query

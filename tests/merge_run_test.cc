#include "tavrin-merge/run.h"
#include "test_helpers.h"

namespace tavrin::merge {
namespace {

using testing::Captured;

// The input is decoded in one pass: only the merged keys have an effect, and
// the others are warned about.
TEST(PrepareData, DecodesTheObjectAndWarnsOfItsInput) {
  testing::TempDir dir;
  std::string path = dir.write(
      "in.json",
      R"({"USERNAME":"a","fristName":"b","lastname":"c","Email":"d","attributes":{"x":1}})");
  update::UserData input;
  std::string err;
  Captured io;
  ASSERT_EQ(prepare_data(path, input, err), 0) << err;
  EXPECT_EQ(io.err(), "Warning: input key fristName has no effect\n");
  EXPECT_EQ(input.Username, "a");
  EXPECT_EQ(input.FirstName, "");
  EXPECT_EQ(input.LastName, "c");
  EXPECT_EQ(input.Email, "d");
  ASSERT_TRUE(input.ATTRIBUTES.has_value());
  EXPECT_EQ(input.ATTRIBUTES->size(), 1u);

  Captured quiet;
  ASSERT_EQ(prepare_data(dir.write("empty.json", "{}"), input, err), 0);
  EXPECT_EQ(quiet.err(), "");
}

// A refused input names the parser's reason and place, as a whole-document
// parse would, and warns of nothing even when keys without effect came first.
TEST(PrepareData, RefusalsAreWordedAsTheParserWordsThem) {
  std::string deep(kJsonMaxDepth + 1, '[');
  std::string many = R"({"id":0,"attributes":{"a":[)";
  for (size_t i = 0; i < kJsonMaxValues; ++i) many += "1,";
  many += "1]}}";
  const std::string cases[] = {
      "",
      "  ",
      "{",
      R"({"id":1,)",
      R"({"id":1} x)",
      "[1,2",
      "[]",
      "\"text\"",
      "null",
      R"({"id":1,"a":[1,}})",
      R"({"username":tru})",
      "{\"id\":\"\\x\"}",
      "{\"x\":\"\x01\"}",
      "{\"deep\":" + deep + "}",
      deep,
      many,
  };
  testing::TempDir dir;
  for (const std::string& text : cases) {
    std::string path = dir.write("in.json", text);
    std::string expected;
    Json tree;
    if (parse_json(text, tree, &expected) == 0) expected = "the input is not a JSON object";
    update::UserData input;
    std::string err;
    Captured io;
    EXPECT_EQ(prepare_data(path, input, err), -1) << text.substr(0, 40);
    EXPECT_EQ(err, path + ": " + expected) << text.substr(0, 40);
    EXPECT_EQ(io.err(), "") << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace tavrin::merge

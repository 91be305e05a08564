/*
 * Tests how decode_batch_line reads one tavrin-merge batch line and how batch_summary words the
 * closing count. Envelope keys are compared after JSON unescaping but byte for byte, so a case
 * variant or a character that folds to s is rejected. A repeated key is an error of its own, and a
 * missing merge is named.
 */
#include "tavrin-merge/batch.h"

#include "test_helpers.h"

namespace tavrin::merge {
namespace {

TEST(BatchLine, EnvelopeKeysMatchExactlyAndOnce) {
  struct Case {
    const char* line;
    const char* err;  // null: the line is decoded, as alice's
  };
  const Case cases[] = {
      {R"({"user":"alice","merge":{"firstName":"A"}})", nullptr},
      {R"({"merge":{"firstName":"A"},"user":"alice"})", nullptr},
      // An escape spells the same key, as every JSON reader reads it.
      {R"({"us\u0065r":"alice","merge":{"firstName":"A"}})", nullptr},
      {R"({"user":"alice","merge":{"firstName":"A"},"USER":"bob"})",
       "the key USER is neither user nor merge"},
      {R"({"User":"bob","merge":{"firstName":"A"}})", "the key User is neither user nor merge"},
      // A long s, which folds to s.
      {"{\"u\u017fer\":\"bob\",\"merge\":{\"firstName\":\"A\"}}",
       "the key u\u017fer is neither user nor merge"},
      {R"({"user":"alice","MERGE":{"firstName":"A"}})", "the key MERGE is neither user nor merge"},
      {R"({"user":"alice","merge":{"firstName":"A"},"user":"bob"})",
       "the key user is given more than once"},
      {R"({"user":"alice","merge":{},"merge":{"firstName":"A"}})",
       "the key merge is given more than once"},
      {R"({"user":"alice"})", "merge is missing"},
  };
  for (const Case& c : cases) {
    std::string user;
    update::MergeInput input;
    std::string err;
    // decode_batch_line returns 0 or -1, and on -1 err must equal the expected text exactly, since
    // the messages quote the offending key as given.
    int decoded = decode_batch_line(c.line, user, input, err);
    if (c.err == nullptr) {
      EXPECT_EQ(decoded, 0) << c.line << ": " << err;
      EXPECT_EQ(user, "alice") << c.line;
      EXPECT_EQ(input.user.FirstName, "A") << c.line;
    } else {
      EXPECT_EQ(decoded, -1) << c.line;
      EXPECT_EQ(err, c.err) << c.line;
    }
  }
}

TEST(BatchLine, InsideTheMergeTheInputFileRulesStay) {
  std::string user;
  update::MergeInput input;
  std::string err;
  // The merge holds both FirstName and firstName, yet the line decodes and keeps B, the firstName
  // value, so the input file's rules for the merge object still apply inside the envelope.
  ASSERT_EQ(decode_batch_line(R"({"user":"alice","merge":{"FirstName":"A","firstName":"B"}})", user,
                              input, err),
            0)
      << err;
  EXPECT_EQ(input.user.FirstName, "B");
}

TEST(BatchSummary, DryRunSaysWhatWouldBeUpdated) {
  // The four numbers are lines, updated, failed and unchanged, in that order; a count of 1 takes
  // the singular "line", and the dry-run flag changes only the verb and adds the closing note.
  EXPECT_EQ(batch_summary({99, 99, 0, 0}, false), "99 lines: 99 updated, 0 failed, 0 unchanged");
  EXPECT_EQ(batch_summary({1, 0, 1, 0}, false), "1 line: 0 updated, 1 failed, 0 unchanged");
  EXPECT_EQ(batch_summary({99, 99, 0, 0}, true),
            "99 lines: 99 would be updated, 0 failed, 0 unchanged (a dry run: nothing was sent)");
}

}  // namespace
}  // namespace tavrin::merge

#include "tavrinClient/answer_text.h"

#include <unistd.h>

#include "test_helpers.h"

namespace tavrin {
namespace {

// Bytes that differ from one offset to the next, so that a lost or moved run shows.
std::string pattern(size_t n, size_t seed = 0) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return out;
}

TEST(AnswerText, GrowsFromShortToMappedKeepingEveryByte) {
  // Pieces of the sizes libcurl hands over, past the short limit and several doublings.
  for (size_t piece : {size_t{1}, size_t{4096}, size_t{16384}, size_t{100000}}) {
    SCOPED_TRACE(piece);
    AnswerText text;
    std::string expected;
    while (expected.size() < (size_t{3} << 20)) {
      std::string more = pattern(piece, expected.size());
      ASSERT_TRUE(text.append(more.data(), more.size()));
      expected += more;
      if (piece == 1 && expected.size() > (size_t{200} << 10)) break;
    }
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text.view() == expected);
  }
  AnswerText reserved;
  ASSERT_TRUE(reserved.reserve(size_t{1} << 20));
  EXPECT_TRUE(reserved.empty());
  std::string whole = pattern(size_t{1} << 20);
  ASSERT_TRUE(reserved.append(whole.data(), 10));
  ASSERT_TRUE(reserved.append(whole.data() + 10, whole.size() - 10));
  EXPECT_TRUE(reserved.view() == whole);
}

TEST(AnswerText, ReleasesOnlyWholePagesBeforeTheOffset) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::string whole = pattern(size_t{1} << 20);
  AnswerText text(whole);
  const size_t offset = 5 * page + 17;
  text.release_before(offset);
  std::string_view after = text.view();
  EXPECT_EQ(after.size(), whole.size());
  EXPECT_EQ(after.substr(0, 5 * page), std::string(5 * page, '\0'));
  EXPECT_EQ(after.substr(5 * page), std::string_view(whole).substr(5 * page));
  // Again, further on and behind: nothing already kept is lost.
  text.release_before(offset - page);
  text.release_before(9 * page);
  EXPECT_EQ(text.view().substr(9 * page), std::string_view(whole).substr(9 * page));

  // A short text has no pages of its own: its bytes stay.
  AnswerText short_text("a short answer");
  short_text.release_before(short_text.size());
  EXPECT_EQ(short_text.view(), "a short answer");
}

TEST(AnswerText, MovesAndEmpties) {
  for (size_t n : {size_t{12}, size_t{300000}}) {
    std::string whole = pattern(n);
    AnswerText text(whole);
    AnswerText moved(std::move(text));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(moved.view() == whole);
    AnswerText assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_TRUE(assigned.view() == whole);
    assigned.wipe();
    EXPECT_TRUE(assigned.empty());
    ASSERT_TRUE(assigned.append("x", 1));
    EXPECT_EQ(assigned.view(), "x");
  }
}

}  // namespace
}  // namespace tavrin

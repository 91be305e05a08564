#include "escape.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

TEST(Escape, ControlCharactersOnly) {
  EXPECT_EQ(escape_controls("plain \\ back\\slash, caf\xc3\xa9"),
            "plain \\ back\\slash, caf\xc3\xa9");
  EXPECT_EQ(escape_controls("a\nb\rc\td"), "a\\nb\\rc\\td");
  EXPECT_EQ(escape_controls(std::string("\x00\x01\x1b[31m\x7f", 8)), "\\x00\\x01\\x1b[31m\\x7f");
  // The C1 controls U+0080 to U+009F, written as UTF-8, byte by byte; other
  // characters after 0xc2, a lone 0xc2 and bytes that are not UTF-8 stay.
  EXPECT_EQ(escape_controls("a\xc2\x80"
                            "b\xc2\x9b"
                            "31mc\xc2\x9f"),
            "a\\xc2\\x80b\\xc2\\x9b31mc\\xc2\\x9f");
  EXPECT_EQ(escape_controls("\xc2\xa0\xc2\xa9\xc3\x85\x85\xc2"),
            "\xc2\xa0\xc2\xa9\xc3\x85\x85\xc2");
  EXPECT_EQ(escape_controls("\xc2\n\xc2\xc2\x85"), "\xc2\\n\xc2\\xc2\\x85");
  // Plain bytes are passed over a word at a time: a control character is
  // found wherever it falls, bytes from 0x80 up and a space are not.
  for (size_t n = 0; n < 18; ++n) {
    std::string plain(n, 'a');
    EXPECT_EQ(escape_controls(plain + "\n" + plain + "\x7f" + plain),
              plain + "\\n" + plain + "\\x7f" + plain)
        << n;
    EXPECT_EQ(escape_controls(plain + "\x1f\x80\xff \x20" + plain),
              plain + "\\x1f\x80\xff  " + plain)
        << n;
    EXPECT_EQ(escape_controls(plain + "\xc2\x85" + plain + "\xc2" + plain),
              plain + "\\xc2\\x85" + plain + "\xc2" + plain)
        << n;
  }
}

}  // namespace
}  // namespace tavrin

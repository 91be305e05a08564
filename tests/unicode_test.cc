#include "unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace tavrin {
namespace {

TEST(DecodeUtf8, LengthsAndRefusals) {
  struct Case {
    const char* text;
    size_t length;
    char32_t code;
  };
  const Case cases[] = {
      {"A", 1, 0x41},
      {"\x7f", 1, 0x7F},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xef\xbf\xbd", 3, 0xFFFD},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      // Overlong forms of "/" and of U+07FF.
      {"\xc0\xaf", 0, 0},
      {"\xe0\x9f\xbf", 0, 0},
      // Surrogates, and the first code point past U+10FFFF.
      {"\xed\xa0\x80", 0, 0},
      {"\xed\xbf\xbf", 0, 0},
      {"\xf4\x90\x80\x80", 0, 0},
      // A lone continuation byte, a sequence cut short, a lead byte no sequence has.
      {"\x80", 0, 0},
      {"\xe2\x82", 0, 0},
      {"\xe2\x28\xa1", 0, 0},
      {"\xf8\x88\x80\x80\x80", 0, 0},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    SCOPED_TRACE(::testing::PrintToString(text));
    char32_t code = 0;
    size_t length = decode_utf8(text, 0, code);
    EXPECT_EQ(length, c.length);
    if (c.length != 0) {
      EXPECT_EQ(code, c.code);
    }
  }
  // A sequence cut short by the end of the text is refused even when the bytes after it would fit.
  std::string cut = "ab\xe2\x82";
  char32_t code = 0;
  EXPECT_EQ(decode_utf8(cut, 2, code), 0u);
}

TEST(EncodeUtf8, RoundTripAtTheEdgesOfEachLength) {
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string text;
    encode_utf8(c, text);
    char32_t back = 0;
    EXPECT_EQ(decode_utf8(text, 0, back), text.size()) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(back, c) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(UpperCase, SimpleMappingAndBrokenBytes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"first_name-1", "FIRST_NAME-1"},
      // e acute, long s, sigma: one character each.
      {"\xc3\xa9t\xc5\xbf\xcf\x83", "\xc3\x89TS\xce\xa3"},
      // Cyrillic: the capital of ya (0xd1 0x8f) begins with another lead byte.
      {"\xd0\xb8\xd0\xbc\xd1\x8f", "\xd0\x98\xd0\x9c\xd0\xaf"},
      // The sharp s has no simple upper case of its own.
      {"stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},
      // Each byte that is not UTF-8 becomes one U+FFFD, and the rest goes on.
      {"a\xff"
       "b\xe2\x82",
       "A\xef\xbf\xbd"
       "B\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(upper_case(c.in), c.out) << c.in;
}

TEST(EqualFold, CaseFoldingClassesOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Alice", "aLICE", true},
      {"alice", "alice ", false},
      {"a_b", "a-b", false},
      // "@" and "`" sit beside the letters and must not fold onto them.
      {"@", "`", false},
      {"[", "{", false},
      // Kelvin sign and k, long s and s, final sigma and sigma.
      {"\xe2\x84\xaa"
       "ey",
       "key", true},
      {"fir\xc5\xbft", "FIRST", true},
      {"\xcf\x82", "\xce\xa3", true},
      // The dotted capital I has no simple folding to i.
      {"\xc4\xb0"
       "d",
       "id", false},
      // Bytes that are not UTF-8 match only themselves.
      {"a\xff", "A\xff", true},
      {"a\xff", "a\xfe", false},
      {"a\xff", "a\xc3\xbf", false},
      {"\xc3\xa9", "\xc3\x89", true},
      {"\xc3\xa9", "e", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.a) + " | " + c.b));
    EXPECT_EQ(equal_fold(c.a, c.b), c.equal);
    EXPECT_EQ(equal_fold(c.b, c.a), c.equal);
  }
}

// The server lowers user names and e-mail addresses with the full lower-case mapping of no
// particular language before it stores them.
TEST(EqualLowered, AsTheServerLowersNamesAndAddresses) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Alice@Example.ORG", "alice@example.org", true},
      {"alice", "alice ", false},
      {"@", "`", false},
      // E acute and its capital.
      {"\u00c9lise@Example.org", "\u00e9lise@example.org", true},
      {"\u00c9lise", "elise", false},
      // The sharp s lowers to itself, never to "ss"; its capital lowers to it.
      {"STRASSE@x.org", "stra\u00dfe@x.org", false},
      {"Stra\u00dfe@x.org", "strasse@x.org", false},
      {"STRA\u1e9eE", "stra\u00dfe", true},
      // The dotted capital I lowers to "i" with a combining dot above; the
      // capital I and the dotless i stay apart.
      {"\u0130@x.org", "i\u0307@x.org", true},
      {"\u0130@x.org", "i@x.org", false},
      {"I", "\u0131", false},
      // A capital sigma ending a word lowers to the final sigma, elsewhere to sigma.
      {"\u039f\u0394\u039f\u03a3@x.org", "\u03bf\u03b4\u03bf\u03c2@x.org", true},
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3", false},
      {"\u03a3\u0391", "\u03c3\u03b1", true},
      // The Kelvin sign lowers to k; the long s is lower case already.
      {"\u212aey", "key", true},
      {"fir\u017ft", "first", false},
      // Bytes that are not UTF-8 match only themselves.
      {"A\xff", "a\xff", true},
      {"a\xff", "a\xfe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.a) + " | " + c.b));
    EXPECT_EQ(equal_lowered(c.a, c.b), c.equal);
    EXPECT_EQ(equal_lowered(c.b, c.a), c.equal);
  }
}

TEST(AsciiLowered, OnlyTheLettersAToZ) {
  // Bytes of other characters stay, so that a name with them is never taken for another.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"HTTPS", "https"},
      {"Chunked, GZip", "chunked, gzip"},
      {"@[`{", "@[`{"},
      {"\xc3\x84"
       "B\xc4\xb0",
       "\xc3\x84"
       "b\xc4\xb0"},
      {"\xff\x80"
       "Z",
       "\xff\x80"
       "z"},
  };
  for (const auto& [text, lowered] : cases) {
    EXPECT_EQ(ascii_lowered(text), lowered) << text;
  }
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('\xc3'), '\xc3');
}

TEST(UnicodeSpace, WhiteSpacePropertyOnly) {
  for (char32_t c : {0x09u, 0x0Au, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                     0x2029u, 0x202Fu, 0x205Fu, 0x3000u}) {
    EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  // Zero width space, word joiner and byte order mark look blank but are not white space.
  for (char32_t c : {0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x84u, 0x200Bu, 0x2060u, 0xFEFFu, 0x180Eu}) {
    EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace tavrin

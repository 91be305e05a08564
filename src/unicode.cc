/*
 * Case mapping, case-insensitive comparison and UTF-8 coding of texts. ASCII code points are
 * mapped by arithmetic, and every other one goes through the wide-character functions of one
 * C.UTF-8 locale, made once and shared by all calls. decode_utf8 and encode_utf8 carry each text
 * through code points. upper_case turns bytes that do not decode into U+FFFD, while equal_fold and
 * server_lower keep them, so such bytes must match byte for byte. When the locale cannot be made,
 * non-ASCII code points stay unchanged and count as uncased.
 */
#include "unicode.h"

#include <locale.h>
#include <wctype.h>

#include "c_handles.h"

namespace tavrin {

namespace {

// The C library's Unicode tables, independent of the process's own locale.
locale_t unicode_locale() {
  // Made on the first call, since a function-local static is initialized once even across threads.
  // If newlocale fails the handle holds 0, and every caller checks for that rather than failing.
  static const LocaleHandle loc(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)));
  return loc.get();
}

char32_t to_upper(char32_t c) {
  // ASCII never needs the locale, so A to Z map correctly even when it could not be made.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  locale_t loc = unicode_locale();
  // Without a locale a non-ASCII code point is returned unchanged.
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

// One representative of the character's simple case-folding class: lower case
// of the upper case, which joins the long s with s, the Kelvin sign with k and
// final sigma with sigma. The dotted capital I has no simple folding.
char32_t fold(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
  // Returned as itself, so it folds equal only to another U+0130 and never to a lowered form the
  // tables might give.
  if (c == 0x130) return c;
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return c;
  // Upper first, then lower: final sigma U+03C2 uppers to U+03A3, which lowers to U+03C3, the same
  // result as plain sigma's own fold.
  wint_t upper = towupper_l(static_cast<wint_t>(c), loc);
  return static_cast<char32_t>(towlower_l(upper, loc));
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

bool is_cased(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  locale_t loc = unicode_locale();
  if (loc == static_cast<locale_t>(0)) return false;
  wint_t w = static_cast<wint_t>(c);
  // Cased means classed as upper or lower case by the locale; anything else, digits and marks
  // included, is uncased.
  return iswupper_l(w, loc) != 0 || iswlower_l(w, loc) != 0;
}

// Only the block U+0300 to U+036F counts, so cased_before and cased_after treat marks of other
// blocks as ordinary characters.
bool is_combining_mark(char32_t c) { return c >= 0x300 && c <= 0x36F; }

}  // namespace

// i must be below text.size(): the lead byte is read without a bounds check.
size_t decode_utf8(std::string_view text, size_t i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t len;
  // min is the lowest code point that needs this length; anything smaller is an overlong form,
  // e.g. C0 80 decodes to 0, below 0x80, and gives 0.
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, out = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, out = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, out = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up lands here.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000, above the range; both
  // give 0.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return len;
}

// The length follows from the range alone: U+00E9 is below 0x800, so 0xC0 | 0x03 and 0x80 | 0x29
// give C3 A9.
void encode_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string upper_case(std::string_view text) {
  std::string out;
  // Only a starting size: a replacement character takes three bytes, and a mapping may change a
  // character's length.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t len = decode_utf8(text, i, c);
    if (len == 0) {
      encode_utf8(0xFFFD, out);
      // Each bad byte is replaced on its own: E2 82 followed by A gives two U+FFFD and then A.
      ++i;
      continue;
    }
    // One code point maps to one, so no character expands into several.
    encode_utf8(to_upper(c), out);
    i += len;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Where char is signed, bytes from 0x80 up are negative, fail the range test and pass through
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

namespace {

bool equal_ascii_lower(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
  }
  return true;
}

}  // namespace

bool equal_fold(std::string_view a, std::string_view b) {
  // Between texts of ASCII alone only the letters A to Z fold, byte for byte.
  if (is_ascii(a) && is_ascii(b)) return equal_ascii_lower(a, b);
  // Two indices, since one character may take different byte lengths in each text, as the
  // three-byte Kelvin sign against a one-byte k.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x, y;
    size_t lx = decode_utf8(a, i, x), ly = decode_utf8(b, j, y);
    if (lx == 0 || ly == 0) {
      // A byte that does not decode matches only the same undecodable byte at the same point; both
      // texts then move on by one byte.
      if (lx != ly || a[i] != b[j]) return false;
      ++i, ++j;
      continue;
    }
    // Equal code points skip the locale lookups.
    if (x != y && fold(x) != fold(y)) return false;
    i += lx, j += ly;
  }
  // Both texts must be used up: "ab" against "a" ends the loop with bytes of a left over and is
  // unequal.
  return i == a.size() && j == b.size();
}

namespace {

// The code point before byte i, passing over combining marks; 0 when none.
char32_t cased_before(std::string_view text, size_t i) {
  while (i > 0) {
    size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    // The sequence found must end exactly at i; if not, the bytes before i are not one valid
    // character and the search gives 0.
    if (decode_utf8(text, start, c) != i - start) return 0;
    // The first character that is not a mark decides: a space or digit there gives 0.
    if (!is_combining_mark(c)) return is_cased(c) ? c : 0;
    i = start;
  }
  return 0;
}

// Whether a cased letter follows byte i, passing over combining marks.
bool cased_after(std::string_view text, size_t i) {
  while (i < text.size()) {
    char32_t c = 0;
    size_t len = decode_utf8(text, i, c);
    // A byte that does not decode counts as no cased letter.
    if (len == 0) return false;
    if (!is_combining_mark(c)) return is_cased(c);
    i += len;
  }
  return false;
}

// The text lowered as the server lowers user names; a byte that is not UTF-8
// stays as it is.
std::string server_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t len = decode_utf8(text, i, c);
    if (len == 0) {
      // Undecodable bytes are kept as they are, unlike upper_case, so equal_lowered can require
      // them to match exactly.
      out.push_back(text[i++]);
      continue;
    }
    if (c == 0x130) {
      // Two code points for one: U+0130 takes two bytes and i with U+0307 takes three, so the text
      // grows by one byte.
      encode_utf8('i', out);
      encode_utf8(0x307, out);
    } else if (c == 0x3A3) {
      // Final only with a cased letter before and none after: the last capital sigma of "ΟΔΟΣ"
      // becomes U+03C2, a lone one becomes U+03C3.
      bool final = cased_before(text, i) != 0 && !cased_after(text, i + len);
      encode_utf8(final ? 0x3C2 : 0x3C3, out);
    } else {
      encode_utf8(to_lower(c), out);
    }
    i += len;
  }
  return out;
}

}  // namespace

bool equal_lowered(std::string_view a, std::string_view b) {
  // For ASCII texts server_lower would only apply ascii_lower to each byte, so the shortcut gives
  // the same answer.
  if (is_ascii(a) && is_ascii(b)) return equal_ascii_lower(a, b);
  // Whole texts are lowered before comparing, since a sigma's form depends on its neighbours.
  return server_lower(a) == server_lower(b);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace tavrin

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Decodes one UTF-8 sequence at text[i]; gives its length, or 0 when invalid
// (overlong forms, surrogates and code points above U+10FFFF included).
size_t decode_utf8(std::string_view text, size_t i, char32_t& out);

// Appends the UTF-8 form of a code point.
void encode_utf8(char32_t c, std::string& out);

// Upper-cases a text character by character with the Unicode simple mapping;
// bytes that are not UTF-8 become U+FFFD.
std::string upper_case(std::string_view text);

// True when the two texts are equal under Unicode simple case folding, so
// that "firſtName" (long s) or a Kelvin sign for "k" match. Bytes that are not
// UTF-8 must match exactly.
bool equal_fold(std::string_view a, std::string_view b);

// True when the two texts are equal once lowered as the server lowers user
// names: Unicode's simple lower-case mapping, the dotted capital I as "i" with
// a combining dot, and a capital sigma at the end of a word as final sigma.
// So the Kelvin sign matches "k", while the long s or the dotless i stay
// apart from "s" and "i", as distinct users do. Bytes that are not UTF-8
// must match exactly.
bool equal_lowered(std::string_view a, std::string_view b);

// The letters A to Z lowered, every other byte as it is: for names that
// protocols compare without regard to ASCII case (schemes, header values).
char ascii_lower(char c);
std::string ascii_lowered(std::string_view text);

// True when every byte of the text is below 0x80.
bool is_ascii(std::string_view text);

// True for the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c);

}  // namespace tavrin

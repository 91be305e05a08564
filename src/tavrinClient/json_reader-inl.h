#pragma once

// The steps taken for every member, element and text, defined here so that
// they are taken in line by every decoding loop, in this unit and in the
// field decoder. Included by json_reader.h only.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "word_scan.h"

namespace tavrin {

namespace json_scan {

// The bytes that end a run of plain text: the quote, the backslash, control
// characters and every byte of a multi-byte UTF-8 sequence.
constexpr std::array<bool, 256> kTextStops = [] {
  std::array<bool, 256> stops{};
  for (size_t c = 0; c < 256; ++c) stops[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return stops;
}();

// Tuned on synthetic records: a change needing it different keeps the byte loop, not more tiers.
// Where the run of plain text from at ends: sixteen or eight bytes at a
// time, then the last few byte by byte.
[[gnu::always_inline]] inline size_t plain_run_end(std::string_view text, size_t at) {
  const char* data = text.data();
  const size_t end = text.size();
#if defined(__SSE2__)
  // Taken as signed, control characters and the bytes from 0x80 up are all below ' '.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - at >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    __m128i stops = _mm_or_si128(marks, _mm_cmplt_epi8(bytes, space));
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (found != 0) return at + static_cast<size_t>(std::countr_zero(found));
    at += 16;
  }
#endif
  while (end - at >= 8) {
    uint64_t word = load_word(data + at);
    uint64_t stops = bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20) |
                     high_bytes(word);
    if (stops != 0) return at + first_found(stops);
    at += 8;
  }
  while (at < end && !kTextStops[static_cast<unsigned char>(data[at])]) ++at;
  return at;
}

// Where the white space from at ends. Every white space byte is at most ' ',
// which most bytes are not.
[[gnu::always_inline]] inline size_t space_end(std::string_view text, size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ' &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

}  // namespace json_scan

[[gnu::always_inline]] inline void JsonReader::skip_space() {
  pos_ = json_scan::space_end(text_, pos_);
}

// Passes the comma before a member or element, or the closing bracket.
[[gnu::always_inline]] inline bool JsonReader::next(char close) {
  if (failed()) return false;
  release_read();
  skip_space();
  bool first = opened_;
  opened_ = false;
  if (pos_ >= text_.size())
    return fail(first && close == '}' ? "expected a key" : "unexpected end");
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return fail(close == '}' ? "expected , or }" : "expected , or ]");
    ++pos_;
    skip_space();
  }
  return true;
}

[[gnu::always_inline]] inline bool JsonReader::next_member(std::string_view& key) {
  if (!next('}')) return false;
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a key");
  // A key without escapes is seen where it stands; only the others are decoded.
  size_t start = pos_ + 1, end = json_scan::plain_run_end(text_, start);
  if (end < text_.size() && text_[end] == '"') {
    key = std::string_view(text_.data() + start, end - start);
    pos_ = end + 1;
  } else {
    key_.clear();
    if (!string(&key_)) return false;
    key = key_;
  }
  skip_space();
  if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected :");
  ++pos_;
  return true;
}

// A text after its opening quote, decoded into out or, when out is null, only checked.
[[gnu::always_inline]] inline bool JsonReader::string(std::string* out) {
  ++pos_;
  // Most texts are one plain run: that path stays short.
  size_t run = pos_;
  pos_ = json_scan::plain_run_end(text_, pos_);
  if (out) out->append(text_.data() + run, pos_ - run);
  if (pos_ < text_.size() && text_[pos_] == '"') {
    ++pos_;
    return true;
  }
  return string_rest(out);
}

}  // namespace tavrin

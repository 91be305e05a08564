#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "answer_text.h"
#include "json.h"

namespace tavrin {

// Reads one document value by value, so that records are decoded straight
// from the text and values nobody keeps are checked and passed over without
// being built. Every routine gives false once the text is found not to be
// JSON or to break a limit; the first failure is kept in error().
class JsonReader {
 public:
  enum class Kind { Null, Boolean, Number, Text, List, Map, Other };

  explicit JsonReader(std::string_view text);
  // Reads text and, as reading goes on, hands the pages already read back to
  // the system, so that a large answer and the records decoded from it are
  // never both whole in memory. The bytes before the reader's place are lost.
  static JsonReader consuming(AnswerText& text);

  // The kind of the next value, told by its first byte.
  Kind kind();
  // The next value, whole.
  bool read(Json& out);
  // Checks the next value and passes over it.
  bool skip();
  // The next value, which must be a text.
  bool text(std::string& out);
  // Opens the map or list that comes next.
  bool enter_map();
  bool enter_list();
  // In an open map: true with the next member's key, the reader before its
  // value; false at the map's end, which closes it, or on a failure. The key
  // is good until its value is read. Taken in line (json_reader-inl.h) by
  // every loop that reads a map: a call per member costs a large list of
  // records a tenth more time.
  [[gnu::always_inline]] inline bool next_member(std::string_view& key);
  // In an open map: passes over the members that surely are not kept, those
  // whose key has no escapes and a length whose bit is not set in kept_lengths
  // (bit n for n bytes, bit 63 for 63 and more) and whose value is a list of
  // texts without escapes, as most attributes are. Stops before any other
  // member or the map's end, for next_member to take; what it passes is
  // checked as next_member and skip would check it.
  void pass_members(uint64_t kept_lengths);
  // In an open list: true before the next element; false at the list's end,
  // which closes it, or on a failure.
  bool next_element();
  // Checks that nothing but white space follows the document.
  bool finish();

  // Lets the document hold up to n values, for a decoder that keeps nothing
  // per value passed over (a read-back that only checks what it was sent).
  void allow_values(size_t n) { max_values_ = n; }

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool limit_exceeded() const { return limit_; }

 private:
  bool fail(const std::string& what);
  bool over_limit(const std::string& what);
  bool too_many_values();
  bool too_deep();
  [[gnu::always_inline]] inline void skip_space();
  bool count_value() { return ++values_ <= max_values_ || too_many_values(); }
  // Called between values, where no key or text read before is still in use.
  void release_read() {
    if (pos_ >= release_at_) give_back();
  }
  void give_back();
  bool nest() { return ++depth_ <= kJsonMaxDepth || too_deep(); }
  bool literal(std::string_view word);
  bool skip_plain_texts();
  // Any value but a list of plain texts; kept out of line, so that skip stays small.
  [[gnu::noinline]] bool skip_nested();
  bool value(Json* out);
  bool list(Json* out);
  bool map(Json* out);
  bool hex4(char32_t& out);
  // The two steps taken for every member and element, taken in line where they are used
  // (json_reader-inl.h).
  [[gnu::always_inline]] inline bool string(std::string* out);
  [[gnu::always_inline]] inline bool next(char close);
  // Kept out of line, so that the plain path of string stays small.
  [[gnu::noinline]] bool string_rest(std::string* out);
  bool number(Json* out);
  bool enter(char open);

  std::string_view text_;
  size_t pos_ = 0;
  // A consuming reader's text, and the next place to give pages of it back at.
  AnswerText* consumed_ = nullptr;
  size_t release_at_ = SIZE_MAX;
  size_t depth_ = 0;
  size_t values_ = 0;
  size_t max_values_ = kJsonMaxValues;
  // Set by enter_map and enter_list: the first member or element takes no comma.
  bool opened_ = false;
  // While skipping: which open levels are maps.
  std::array<bool, kJsonMaxDepth + 1> maps_{};
  bool limit_ = false;
  std::string error_;
  // The last key that held escapes, decoded.
  std::string key_;
};

}  // namespace tavrin

#include "json_reader-inl.h"

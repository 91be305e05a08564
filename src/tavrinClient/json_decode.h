#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "answer_text.h"

namespace tavrin {

// A JSON value as received: null, true/false, a number kept as the text that
// stood in the document, a text, a list, or a map whose members keep their
// document order (a key may occur more than once; writers let the last win).
class Json {
 public:
  using List = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Members = std::vector<Member>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool value) : value_(value) {}
  Json(const char* text) : value_(std::string(text)) {}
  Json(std::string text) : value_(std::move(text)) {}
  Json(List elements) : value_(std::move(elements)) {}
  Json(Members members) : value_(std::move(members)) {}
  // A map of texts to values, members in the map's key order.
  explicit Json(const std::map<std::string, Json>& map);

  // A number from its JSON text, which the caller vouches for.
  static Json number(std::string text);
  static Json array(List elements = {}) { return Json(std::move(elements)); }
  static Json object(Members members = {}) { return Json(std::move(members)); }
  // Parses a document that the caller knows to be valid JSON (tests, constants); null otherwise.
  static Json parse(std::string_view text);

  bool is_null() const { return value_.index() == 0; }
  bool is_boolean() const { return value_.index() == 1; }
  bool is_number() const { return value_.index() == 2; }
  bool is_string() const { return value_.index() == 3; }
  bool is_array() const { return value_.index() == 4; }
  bool is_object() const { return value_.index() == 5; }

  bool boolean() const { return std::get<bool>(value_); }
  // The number's text as it stood in the document.
  const std::string& number_text() const { return std::get<NumberText>(value_).text; }
  const std::string& text() const { return std::get<std::string>(value_); }
  std::string& text() { return std::get<std::string>(value_); }
  const List& elements() const { return std::get<List>(value_); }
  List& elements() { return std::get<List>(value_); }
  const Members& members() const { return std::get<Members>(value_); }
  Members& members() { return std::get<Members>(value_); }

  // Turn the value into an empty text, list or map and give it, to be filled in place.
  std::string& make_text() { return value_.emplace<std::string>(); }
  List& make_list() { return value_.emplace<List>(); }
  Members& make_members() { return value_.emplace<Members>(); }

  bool operator==(const Json& other) const = default;

 private:
  struct NumberText {
    std::string text;
    bool operator==(const NumberText& other) const = default;
  };
  std::variant<std::monostate, bool, NumberText, std::string, List, Members> value_;
};

// A map from text to any JSON value, its keys in byte order.
using JsonMap = std::map<std::string, Json>;
using TextList = std::vector<std::string>;

// The deepest nesting of lists and maps a document may have: far beyond any
// real record, shallow enough that every walk over a value is safe.
constexpr size_t kJsonMaxDepth = 512;
// The most values a document may hold, so that a hostile answer within the
// size cap cannot grow into gigabytes of decoded records.
constexpr size_t kJsonMaxValues = 1000000;

// Parses a whole document. 0 on success; -1 when the text is not JSON or
// breaks one of the limits above, with the cause in err. limit_exceeded (when
// given) tells the two failures apart.
int parse_json(std::string_view text, Json& out, std::string* err, bool* limit_exceeded = nullptr);

// Writes a value as compact JSON; map keys come out in byte order, the last of
// equal keys winning, and bytes that are not UTF-8 become U+FFFD.
void write_json(const Json& value, std::string& out);
// As write_json, with DEL and the C1 controls (U+0080 to U+009F) escaped too,
// for output that people read as well as programs.
void write_json_shown(const Json& value, std::string& out);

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
  // is good until its value is read. Taken in line by the decoding loops of
  // json_decode.cc, the only ones that read maps.
  bool next_member(std::string_view& key);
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
  // Taken in line by the reading loops, all of them in json_decode.cc.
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
  // The two steps taken for every member and element, taken in line where they are used.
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

// Takes a map's members one at a time as they are decoded, so that a large
// map is judged without being held.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // The member's key, good until its value is read, and the reader before the
  // value, which take reads or skips; false when the reader failed.
  virtual bool take(std::string_view key, JsonReader& reader) = 0;
};

// Binds a record's fields to their JSON keys and decodes a map into them:
// a key matches exactly or, failing that and unless exact_keys, without regard
// to letter case (Unicode simple case folding); unknown keys are passed over;
// null or a value of the wrong kind leaves the field as it was, and decoding
// goes on. Of two keys for one field the later wins.
class FieldDecoder {
 public:
  // Defined here, so that a key written in the code is measured when it is compiled.
  FieldDecoder& text(std::string_view key, std::string& field) {
    return bind(key, Kind::Text, &field);
  }
  FieldDecoder& boolean(std::string_view key, bool& field) {
    return bind(key, Kind::Boolean, &field);
  }
  FieldDecoder& integer(std::string_view key, int64_t& field) {
    return bind(key, Kind::Integer, &field);
  }
  FieldDecoder& text_list(std::string_view key, std::optional<TextList>& field) {
    return bind(key, Kind::ListOfTexts, &field);
  }
  // A map of any values; with keep, only the members whose keys it holds.
  FieldDecoder& map(std::string_view key, std::optional<JsonMap>& field,
                    const std::set<std::string>* keep = nullptr) {
    return bind(key, Kind::Map, &field, keep);
  }
  // A map whose members are handed to sink instead of being kept.
  FieldDecoder& members(std::string_view key, MemberSink& sink) {
    return bind(key, Kind::Members, &sink);
  }
  // A map decoded into a record by decode_value(reader, field); anything else
  // leaves the record as it was.
  template <typename T>
  FieldDecoder& object(std::string_view key, T& field) {
    return bind(key, Kind::Object, &field, nullptr, [](JsonReader& reader, void* record) {
      return decode_value(reader, *static_cast<T*>(record));
    });
  }
  // Sets field to true when the key is present with a value other than null.
  FieldDecoder& flag(std::string_view key, bool& field) { return bind(key, Kind::Flag, &field); }
  // Any value, null included, as it was sent.
  FieldDecoder& value(std::string_view key, std::optional<Json>& field) {
    return bind(key, Kind::Value, &field);
  }
  // Sets bit i of present when the map holds the key of the i-th binding,
  // whatever its value.
  FieldDecoder& track(uint32_t& present);
  // Adds the key of every member that no binding takes to keys, in the map's order.
  FieldDecoder& collect_unknown(std::vector<std::string>& keys) {
    unknown_ = &keys;
    return *this;
  }
  // Adds the key of every member whose field an earlier member already gave to keys.
  FieldDecoder& collect_repeated(std::vector<std::string>& keys) {
    repeated_ = &keys;
    return *this;
  }
  // Keys match byte for byte only: for a map whose every reader must see the same fields.
  FieldDecoder& exact_keys() {
    exact_ = true;
    return *this;
  }

  // Decodes the next value; anything but a map is passed over.
  bool apply(JsonReader& reader) const;

 private:
  enum class Kind { Text, Boolean, Integer, ListOfTexts, Map, Members, Flag, Value, Object };
  using Decode = bool (*)(JsonReader&, void*);
  struct Binding {
    std::string_view key;
    bool ascii;
    Kind kind;
    void* field;
    const std::set<std::string>* keep;
    Decode decode;
  };
  static constexpr size_t kMaxBindings = 16;
  FieldDecoder& bind(std::string_view key, Kind kind, void* field,
                     const std::set<std::string>* keep = nullptr, Decode decode = nullptr) {
    bool ascii = true;
    for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // The bindings are fixed in the code; a record with more fields needs a larger table.
    if (count_ < kMaxBindings) bindings_[count_++] = {key, ascii, kind, field, keep, decode};
    return *this;
  }
  const Binding* match(std::string_view key) const;
  bool assign(const Binding& binding, JsonReader& reader) const;
  std::array<Binding, kMaxBindings> bindings_{};
  size_t count_ = 0;
  uint32_t* present_ = nullptr;
  std::vector<std::string>* unknown_ = nullptr;
  std::vector<std::string>* repeated_ = nullptr;
  bool exact_ = false;
};

// The kind of JSON value a target expects at the top of a document.
template <typename T>
struct ExpectsList : std::false_type {};
template <typename T>
struct ExpectsList<std::vector<T>> : std::true_type {};

// Decodes a list into one record per element; anything but a list is passed
// over and leaves the records as they were.
template <typename T>
bool decode_value(JsonReader& reader, std::vector<T>& list) {
  if (reader.kind() != JsonReader::Kind::List) return reader.skip();
  list.clear();
  if (!reader.enter_list()) return false;
  while (reader.next_element()) {
    list.emplace_back();
    if (!decode_value(reader, list.back())) return false;
  }
  return !reader.failed();
}

// Decodes a whole document from reader into a record or a list of records:
// decode_json and consume_json below.
template <typename T>
int decode_document(JsonReader& reader, T& target, std::string* err, bool* limit_exceeded) {
  const bool list = ExpectsList<T>::value;
  const bool right = reader.kind() == (list ? JsonReader::Kind::List : JsonReader::Kind::Map);
  T decoded = target;
  bool read = right ? decode_value(reader, decoded) : reader.skip();
  if (limit_exceeded) *limit_exceeded = reader.limit_exceeded();
  if (!read || !reader.finish()) {
    if (err) *err = reader.error();
    return -1;
  }
  if (!right) {
    if (err) *err = list ? "the answer is not a JSON list" : "the answer is not a JSON object";
    return -1;
  }
  target = std::move(decoded);
  return 0;
}

// Decodes a whole document into a record or a list of records. -1, with the
// cause in err, when the text is not JSON, breaks the reader's limits or
// holds the wrong kind at the top (a map where a list is expected, or the
// reverse); the target is then untouched. Fields of the wrong kinds are not
// reported.
template <typename T>
int decode_json(std::string_view body, T& target, std::string* err = nullptr,
                bool* limit_exceeded = nullptr) {
  JsonReader reader(body);
  return decode_document(reader, target, err, limit_exceeded);
}

// Decodes as decode_json does, using body up: its memory is given back as it
// is read, and it is left empty.
template <typename T>
int consume_json(AnswerText& body, T& target, std::string* err = nullptr,
                 bool* limit_exceeded = nullptr) {
  JsonReader reader = JsonReader::consuming(body);
  int decoded = decode_document(reader, target, err, limit_exceeded);
  body.clear();
  return decoded;
}

// Writes a value as one text: a text unchanged; a list as its elements' texts
// joined by single spaces inside "[" and "]"; a number as it stood in the
// JSON; true/false as such; null as the empty text; a map as compact JSON.
std::string value_as_text(const Json& value);

}  // namespace tavrin

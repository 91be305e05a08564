#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

// Binds a record's fields to their JSON keys and decodes an object into them:
// a key matches exactly or, failing that, without regard to letter case
// (Unicode simple case folding); unknown keys are ignored; null or a value of
// the wrong kind leaves the field as it was, and decoding goes on. Values are
// moved out of the object.
class FieldDecoder {
 public:
  FieldDecoder& text(const char* key, std::string& field);
  FieldDecoder& boolean(const char* key, bool& field);
  FieldDecoder& integer(const char* key, int64_t& field);
  FieldDecoder& text_list(const char* key, std::optional<TextList>& field);
  FieldDecoder& map(const char* key, std::optional<JsonMap>& field);
  // Sets field to true when the key is present with a value other than null.
  FieldDecoder& flag(const char* key, bool& field);
  // Sets bit i of present when the object holds the key of the i-th binding,
  // whatever its value.
  FieldDecoder& track(uint32_t& present);

  void apply(Json&& value) const;

 private:
  enum class Kind { Text, Boolean, Integer, TextList, Map, Flag };
  struct Binding {
    const char* key;
    Kind kind;
    void* field;
  };
  void assign(const Binding& binding, Json&& value) const;
  std::vector<Binding> bindings_;
  uint32_t* present_ = nullptr;
};

// The kind of JSON value a target expects at the top of a document.
template <typename T>
struct ExpectsList : std::false_type {};
template <typename T>
struct ExpectsList<std::vector<T>> : std::true_type {};

// Decodes a JSON array into a list with one record per element; anything but
// an array leaves the list as it was.
template <typename T>
void decode_list(Json&& value, std::vector<T>& list) {
  if (!value.is_array()) return;
  list.clear();
  list.reserve(value.elements().size());
  for (Json& element : value.elements()) {
    list.emplace_back();
    decode_value(std::move(element), list.back());
  }
}

template <typename T>
void decode_value(Json&& value, std::vector<T>& list) {
  decode_list(std::move(value), list);
}

// Decodes a parsed document into a record or a list of records. -1, with the
// cause in err, when the document holds the wrong kind at the top (a map where
// a list is expected, or the reverse); the target is then untouched. Fields of
// the wrong kinds are not reported.
template <typename T>
int decode_document(Json&& document, T& target, std::string* err) {
  bool list = ExpectsList<T>::value;
  if (list ? !document.is_array() : !document.is_object()) {
    if (err) *err = list ? "the answer is not a JSON list" : "the answer is not a JSON object";
    return -1;
  }
  decode_value(std::move(document), target);
  return 0;
}

// Parses a body and decodes it as decode_document does; -1 with the cause in
// err when it is not JSON, breaks the reader's limits or has the wrong kind.
template <typename T>
int decode_json(std::string_view body, T& target, std::string* err = nullptr,
                bool* limit_exceeded = nullptr) {
  Json document;
  if (parse_json(body, document, err, limit_exceeded) != 0) return -1;
  return decode_document(std::move(document), target, err);
}

// Writes a value as one text: a text unchanged; a list as its elements' texts
// joined by single spaces inside "[" and "]"; a number as it stood in the
// JSON; true/false as such; null as the empty text; a map as compact JSON.
std::string value_as_text(const Json& value);

}  // namespace tavrin

#pragma once

#include <cstddef>
#include <map>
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

// Writes a value as one text: a text unchanged; a list as its elements' texts
// joined by single spaces inside "[" and "]"; a number as it stood in the
// JSON; true/false as such; null as the empty text; a map as compact JSON.
std::string value_as_text(const Json& value);

}  // namespace tavrin

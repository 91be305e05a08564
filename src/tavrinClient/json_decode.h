#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Objects keep their keys in document order, so that of two keys matching the
// same field the later one wins.
using OrderedJson = nlohmann::ordered_json;
// Attribute values as received: text, number, true/false, null, list or map.
using Json = nlohmann::json;
// A map from text to any JSON value, its keys in byte order.
using JsonMap = std::map<std::string, Json>;
using TextList = std::vector<std::string>;

// Parses a whole document; false when it is not JSON.
bool parse_json(std::string_view text, OrderedJson& out);

// Binds a record's fields to their JSON keys and decodes an object into them:
// a key matches exactly or, failing that, without regard to letter case;
// unknown keys are ignored; null or a value of the wrong kind leaves the field
// as it was, and decoding goes on.
class FieldDecoder {
 public:
  FieldDecoder& text(const char* key, std::string& field);
  FieldDecoder& boolean(const char* key, bool& field);
  FieldDecoder& integer(const char* key, int64_t& field);
  FieldDecoder& text_list(const char* key, std::optional<TextList>& field);
  FieldDecoder& map(const char* key, std::optional<JsonMap>& field);
  // Sets field to true when the key is present with a value other than null.
  FieldDecoder& flag(const char* key, bool& field);

  void apply(const OrderedJson& value) const;

 private:
  enum class Kind { Text, Boolean, Integer, TextList, Map, Flag };
  struct Binding {
    const char* key;
    Kind kind;
    void* field;
  };
  void assign(const Binding& binding, const OrderedJson& value) const;
  std::vector<Binding> bindings_;
};

// Decodes a JSON array into a list with one record per element; anything but
// an array leaves the list as it was.
template <typename T>
void decode_list(const OrderedJson& value, std::vector<T>& list) {
  if (!value.is_array()) return;
  list.clear();
  for (const OrderedJson& element : value) {
    list.emplace_back();
    decode_value(element, list.back());
  }
}

template <typename T>
void decode_value(const OrderedJson& value, std::vector<T>& list) {
  decode_list(value, list);
}

// Decodes a body into a record or a list of records; a body that is not JSON
// leaves the target untouched. Problems are never reported: callers use what decoded.
template <typename T>
void decode_json(std::string_view body, T& target) {
  OrderedJson document;
  if (parse_json(body, document)) decode_value(document, target);
}

// Writes a value as one text: a text unchanged; a list as its elements' texts
// joined by single spaces inside "[" and "]"; a number as written in JSON;
// true/false as such; null as the empty text; a map as compact JSON.
std::string value_as_text(const Json& value);

}  // namespace tavrin

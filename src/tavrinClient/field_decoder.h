#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "answer_text.h"
#include "json.h"
#include "json_reader.h"

namespace tavrin {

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
// goes on. Of two keys for one field the later wins. A binding given a
// present flag sets it when the map holds the key, whatever its value.
class FieldDecoder {
 public:
  // Defined here, so that a key written in the code is measured when it is compiled.
  FieldDecoder& text(std::string_view key, std::string& field, bool* present = nullptr) {
    return bind(key, Kind::Text, &field, present);
  }
  FieldDecoder& boolean(std::string_view key, bool& field, bool* present = nullptr) {
    return bind(key, Kind::Boolean, &field, present);
  }
  FieldDecoder& integer(std::string_view key, int64_t& field, bool* present = nullptr) {
    return bind(key, Kind::Integer, &field, present);
  }
  FieldDecoder& text_list(std::string_view key, std::optional<TextList>& field,
                          bool* present = nullptr) {
    return bind(key, Kind::ListOfTexts, &field, present);
  }
  // A map of any values; with keep, only the members whose keys it holds.
  FieldDecoder& map(std::string_view key, std::optional<JsonMap>& field,
                    const std::set<std::string>* keep = nullptr, bool* present = nullptr) {
    return bind(key, Kind::Map, &field, present, keep);
  }
  // A map whose members are handed to sink instead of being kept.
  FieldDecoder& members(std::string_view key, MemberSink& sink) {
    return bind(key, Kind::Members, &sink, nullptr);
  }
  // A map decoded into a record by decode_value(reader, field); anything else
  // leaves the record as it was.
  template <typename T>
  FieldDecoder& object(std::string_view key, T& field, bool* present = nullptr) {
    return bind(key, Kind::Object, &field, present, nullptr, [](JsonReader& reader, void* record) {
      return decode_value(reader, *static_cast<T*>(record));
    });
  }
  // Sets field to true when the key is present with a value other than null.
  FieldDecoder& flag(std::string_view key, bool& field) {
    return bind(key, Kind::Flag, &field, nullptr);
  }
  // Any value, null included, as it was sent.
  FieldDecoder& value(std::string_view key, std::optional<Json>& field) {
    return bind(key, Kind::Value, &field, nullptr);
  }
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
    bool* present;
    const std::set<std::string>* keep;
    Decode decode;
  };
  static constexpr size_t kMaxBindings = 16;
  FieldDecoder& bind(std::string_view key, Kind kind, void* field, bool* present,
                     const std::set<std::string>* keep = nullptr, Decode decode = nullptr) {
    bool ascii = true;
    for (char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // The bindings are fixed in the code; a record with more fields needs a larger table.
    if (count_ < kMaxBindings)
      bindings_[count_++] = {key, ascii, kind, field, present, keep, decode};
    return *this;
  }
  const Binding* match(std::string_view key) const;
  bool assign(const Binding& binding, JsonReader& reader) const;
  std::array<Binding, kMaxBindings> bindings_{};
  size_t count_ = 0;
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

}  // namespace tavrin

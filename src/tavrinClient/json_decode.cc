#include "json_decode.h"

namespace tavrin {

namespace {

bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool parse_json(std::string_view text, OrderedJson& out) {
  out = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
  return !out.is_discarded();
}

FieldDecoder& FieldDecoder::text(const char* key, std::string& field) {
  bindings_.push_back({key, Kind::Text, &field});
  return *this;
}
FieldDecoder& FieldDecoder::boolean(const char* key, bool& field) {
  bindings_.push_back({key, Kind::Boolean, &field});
  return *this;
}
FieldDecoder& FieldDecoder::integer(const char* key, int64_t& field) {
  bindings_.push_back({key, Kind::Integer, &field});
  return *this;
}
FieldDecoder& FieldDecoder::text_list(const char* key, std::optional<TextList>& field) {
  bindings_.push_back({key, Kind::TextList, &field});
  return *this;
}
FieldDecoder& FieldDecoder::map(const char* key, std::optional<JsonMap>& field) {
  bindings_.push_back({key, Kind::Map, &field});
  return *this;
}
FieldDecoder& FieldDecoder::flag(const char* key, bool& field) {
  bindings_.push_back({key, Kind::Flag, &field});
  return *this;
}

void FieldDecoder::apply(const OrderedJson& value) const {
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    const Binding* match = nullptr;
    for (const Binding& b : bindings_) {
      if (key == b.key) {
        match = &b;
        break;
      }
    }
    if (match == nullptr) {
      for (const Binding& b : bindings_) {
        if (equal_fold(key, b.key)) {
          match = &b;
          break;
        }
      }
    }
    if (match != nullptr && !member.is_null()) assign(*match, member);
  }
}

void FieldDecoder::assign(const Binding& b, const OrderedJson& value) const {
  switch (b.kind) {
    case Kind::Text:
      if (value.is_string()) *static_cast<std::string*>(b.field) = value.get<std::string>();
      break;
    case Kind::Boolean:
      if (value.is_boolean()) *static_cast<bool*>(b.field) = value.get<bool>();
      break;
    case Kind::Integer:
      if (value.is_number_integer() && !value.is_number_unsigned()) {
        *static_cast<int64_t*>(b.field) = value.get<int64_t>();
      } else if (value.is_number_unsigned() &&
                 value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        *static_cast<int64_t*>(b.field) = static_cast<int64_t>(value.get<uint64_t>());
      }
      break;
    case Kind::TextList:
      if (value.is_array()) {
        TextList list;
        // An element of the wrong kind stays an empty text; the others still count.
        for (const OrderedJson& e : value) list.push_back(e.is_string() ? e.get<std::string>() : "");
        *static_cast<std::optional<TextList>*>(b.field) = std::move(list);
      }
      break;
    case Kind::Map:
      if (value.is_object()) {
        auto& field = *static_cast<std::optional<JsonMap>*>(b.field);
        if (!field) field.emplace();
        for (const auto& [k, v] : value.items()) (*field)[k] = Json(v);
      }
      break;
    case Kind::Flag:
      *static_cast<bool*>(b.field) = true;
      break;
  }
}

std::string value_as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const Json& e : value) {
      if (!first) out.push_back(' ');
      first = false;
      out += value_as_text(e);
    }
    return out + "]";
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavrin

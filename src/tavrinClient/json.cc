/*
 * Writes Json values back out as JSON text and as plain display text, and wraps JsonReader for
 * parsing. write_string escapes each text, and write_value walks a value recursively, putting map
 * keys in byte order and dropping all but the last of equal keys. parse_json reads the whole
 * document, then clears the result on any failure. value_as_text flattens a value for display,
 * reusing write_json for numbers, booleans and maps.
 */
#include "json.h"

#include <algorithm>

#include "json_reader.h"
#include "unicode.h"

namespace tavrin {

namespace {

// With all_controls, DEL and the C1 controls are escaped as well as the C0 ones.
void write_string(std::string_view s, std::string& out, bool all_controls) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      size_t len = decode_utf8(s, i, cp);
      if (len == 0) {
        encode_utf8(0xFFFD, out);
        ++i;
      } else if (all_controls && cp <= 0x9F) {
        out += "\\u00";
        // cp is at most 0x9F here, so two hex digits are enough.
        out.push_back(kHex[cp >> 4]);
        out.push_back(kHex[cp & 15]);
        i += len;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || (all_controls && c == 0x7F)) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// A std::map iterates in key order, so the members come out sorted.
Json::Json(const std::map<std::string, Json>& map) : value_(Members(map.begin(), map.end())) {}

Json Json::number(std::string text) {
  Json out;
  out.value_ = NumberText{std::move(text)};
  return out;
}

Json Json::parse(std::string_view text) {
  Json out;
  // Errors are discarded, and on failure parse_json leaves out null.
  parse_json(text, out, nullptr);
  return out;
}

int parse_json(std::string_view text, Json& out, std::string* err, bool* limit_exceeded) {
  JsonReader reader(text);
  // finish is reached only after a full value and rejects any text after it.
  bool read = reader.read(out) && reader.finish();
  // This is set whether or not reading succeeded.
  if (limit_exceeded) *limit_exceeded = reader.limit_exceeded();
  if (read) return 0;
  if (err) *err = reader.error();
  // Resetting out means a partly built value never reaches the caller.
  out = Json();
  return -1;
}

namespace {

void write_value(const Json& value, std::string& out, bool all_controls) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_boolean()) {
    out += value.boolean() ? "true" : "false";
  } else if (value.is_number()) {
    out += value.number_text();
  } else if (value.is_string()) {
    write_string(value.text(), out, all_controls);
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Json& e : value.elements()) {
      if (!first) out.push_back(',');
      first = false;
      write_value(e, out, all_controls);
    }
    out.push_back(']');
  } else {
    // Keys in byte order; of equal keys the one latest in the document wins.
    const Json::Members& members = value.members();
    // Positions are sorted, not the members. The stable sort keeps equal keys in document order,
    // so skipping each key equal to the next one keeps the last. For example, {"b":1,"a":2,"b":3}
    // is written as {"a":2,"b":3}.
    std::vector<size_t> order(members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].first < members[b].first; });
    out.push_back('{');
    bool first = true;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && members[order[k + 1]].first == members[order[k]].first) continue;
      if (!first) out.push_back(',');
      first = false;
      write_string(members[order[k]].first, out, all_controls);
      out.push_back(':');
      write_value(members[order[k]].second, out, all_controls);
    }
    out.push_back('}');
  }
}

}  // namespace

void write_json(const Json& value, std::string& out) { write_value(value, out, false); }

void write_json_shown(const Json& value, std::string& out) { write_value(value, out, true); }

namespace {

// Texts go in unquoted, and null adds nothing, so ["x",null] becomes "[x ]".
void append_as_text(const Json& value, std::string& out) {
  if (value.is_string()) {
    out += value.text();
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Json& e : value.elements()) {
      if (!first) out.push_back(' ');
      first = false;
      append_as_text(e, out);
    }
    out.push_back(']');
  } else if (!value.is_null()) {
    // Numbers and booleans come out as written, and maps as compact JSON with sorted keys.
    write_json(value, out);
  }
}

}  // namespace

std::string value_as_text(const Json& value) {
  if (value.is_string()) return value.text();
  std::string out;
  append_as_text(value, out);
  return out;
}

}  // namespace tavrin

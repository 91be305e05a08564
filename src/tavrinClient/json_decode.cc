#include "json_decode.h"

#include <algorithm>
#include <charconv>

#include "unicode.h"

namespace tavrin {

namespace {

// A recursive-descent reader over the whole text; the nesting limit bounds
// its recursion.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  int document(Json& out, std::string* err, bool* limit_exceeded) {
    // A byte-order mark before the document is allowed, as common readers do.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_space();
    if (value(out, 0)) {
      skip_space();
      if (pos_ == text_.size()) return 0;
      fail("text after the JSON value");
    }
    if (err) *err = error_;
    if (limit_exceeded) *limit_exceeded = limit_;
    out = Json();
    return -1;
  }

 private:
  bool fail(const std::string& what) {
    if (error_.empty()) error_ = "not JSON: " + what + " at byte " + std::to_string(pos_ + 1);
    return false;
  }
  bool over_limit(const std::string& what) {
    limit_ = true;
    error_ = what;
    return false;
  }
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return fail("unexpected character");
    pos_ += word.size();
    return true;
  }

  bool value(Json& out, size_t depth) {
    if (++values_ > kJsonMaxValues) {
      return over_limit("the JSON document holds more than " + std::to_string(kJsonMaxValues) +
                        " values");
    }
    if (pos_ >= text_.size()) return fail("unexpected end");
    switch (text_[pos_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Json(std::move(s));
        return true;
      }
      case 't':
        out = Json(true);
        return literal("true");
      case 'f':
        out = Json(false);
        return literal("false");
      case 'n':
        out = Json();
        return literal("null");
      default:
        return number(out);
    }
  }

  bool nest(size_t depth) {
    if (depth <= kJsonMaxDepth) return true;
    return over_limit("the JSON document is nested deeper than " + std::to_string(kJsonMaxDepth) +
                      " levels");
  }

  bool array(Json& out, size_t depth) {
    if (!nest(depth)) return false;
    ++pos_;
    Json::List list;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      out = Json(std::move(list));
      return true;
    }
    for (;;) {
      skip_space();
      list.emplace_back();
      if (!value(list.back(), depth)) return false;
      skip_space();
      if (pos_ >= text_.size()) return fail("unexpected end");
      char c = text_[pos_++];
      if (c == ']') break;
      if (c != ',') {
        --pos_;
        return fail("expected , or ]");
      }
    }
    out = Json(std::move(list));
    return true;
  }

  bool object(Json& out, size_t depth) {
    if (!nest(depth)) return false;
    ++pos_;
    Json::Members members;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      out = Json(std::move(members));
      return true;
    }
    for (;;) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a key");
      members.emplace_back();
      if (!string(members.back().first)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected :");
      ++pos_;
      skip_space();
      if (!value(members.back().second, depth)) return false;
      skip_space();
      if (pos_ >= text_.size()) return fail("unexpected end");
      char c = text_[pos_++];
      if (c == '}') break;
      if (c != ',') {
        --pos_;
        return fail("expected , or }");
      }
    }
    out = Json(std::move(members));
    return true;
  }

  bool hex4(char32_t& out) {
    if (pos_ + 4 > text_.size()) return fail("bad \\u escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text_[pos_++];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return fail("bad \\u escape");
      out = out * 16 + static_cast<char32_t>(d);
    }
    return true;
  }

  bool string(std::string& out) {
    ++pos_;
    for (;;) {
      size_t run = pos_;
      // A run of plain ASCII is copied in one piece.
      while (pos_ < text_.size()) {
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (pos_ >= text_.size()) return fail("unterminated text");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return fail("control character in text");
      if (c >= 0x80) {
        char32_t cp;
        size_t len = decode_utf8(text_, pos_, cp);
        if (len == 0) return fail("invalid UTF-8");
        out.append(text_.substr(pos_, len));
        pos_ += len;
        continue;
      }
      ++pos_;
      if (pos_ >= text_.size()) return fail("unterminated text");
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return fail("lone surrogate");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          encode_utf8(cp, out);
          break;
        }
        default:
          --pos_;
          return fail("bad escape");
      }
    }
  }

  bool digits() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number(Json& out) {
    size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail("unexpected character");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail("bad number");
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail("bad number");
    }
    out = Json::number(std::string(text_.substr(start, pos_ - start)));
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t values_ = 0;
  bool limit_ = false;
  std::string error_;
};

void write_string(std::string_view s, std::string& out) {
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
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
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

// An integer in plain JSON form ("-12", not "1e3" or "1.0") that fits 64 signed bits.
bool integer_value(const std::string& text, int64_t& out) {
  if (text.find_first_of(".eE") != std::string::npos) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Json::Json(const std::map<std::string, Json>& map) : value_(Members(map.begin(), map.end())) {}

Json Json::number(std::string text) {
  Json out;
  out.value_ = NumberText{std::move(text)};
  return out;
}

Json Json::parse(std::string_view text) {
  Json out;
  parse_json(text, out, nullptr);
  return out;
}

int parse_json(std::string_view text, Json& out, std::string* err, bool* limit_exceeded) {
  if (limit_exceeded) *limit_exceeded = false;
  return Parser(text).document(out, err, limit_exceeded);
}

void write_json(const Json& value, std::string& out) {
  if (value.is_null()) {
    out += "null";
  } else if (value.is_boolean()) {
    out += value.boolean() ? "true" : "false";
  } else if (value.is_number()) {
    out += value.number_text();
  } else if (value.is_string()) {
    write_string(value.text(), out);
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Json& e : value.elements()) {
      if (!first) out.push_back(',');
      first = false;
      write_json(e, out);
    }
    out.push_back(']');
  } else {
    // Keys in byte order; of equal keys the one latest in the document wins.
    const Json::Members& members = value.members();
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
      write_string(members[order[k]].first, out);
      out.push_back(':');
      write_json(members[order[k]].second, out);
    }
    out.push_back('}');
  }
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
FieldDecoder& FieldDecoder::track(uint32_t& present) {
  present_ = &present;
  return *this;
}

void FieldDecoder::apply(Json&& value) const {
  if (!value.is_object()) return;
  for (auto& [key, member] : value.members()) {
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
    if (match == nullptr) continue;
    if (present_ != nullptr) *present_ |= uint32_t{1} << (match - bindings_.data());
    if (!member.is_null()) assign(*match, std::move(member));
  }
}

void FieldDecoder::assign(const Binding& b, Json&& value) const {
  switch (b.kind) {
    case Kind::Text:
      if (value.is_string()) *static_cast<std::string*>(b.field) = std::move(value.text());
      break;
    case Kind::Boolean:
      if (value.is_boolean()) *static_cast<bool*>(b.field) = value.boolean();
      break;
    case Kind::Integer:
      if (value.is_number()) integer_value(value.number_text(), *static_cast<int64_t*>(b.field));
      break;
    case Kind::TextList:
      if (value.is_array()) {
        TextList list;
        list.reserve(value.elements().size());
        // An element of the wrong kind stays an empty text; the others still count.
        for (Json& e : value.elements()) list.push_back(e.is_string() ? std::move(e.text()) : "");
        *static_cast<std::optional<TextList>*>(b.field) = std::move(list);
      }
      break;
    case Kind::Map:
      if (value.is_object()) {
        auto& field = *static_cast<std::optional<JsonMap>*>(b.field);
        if (!field) field.emplace();
        Json::Members& members = value.members();
        // Sorted first, the map is built in one sweep from its end: cheap
        // even for tens of thousands of keys. Of equal keys the later wins.
        std::stable_sort(members.begin(), members.end(),
                         [](const Json::Member& a, const Json::Member& b) { return a.first < b.first; });
        for (size_t i = 0; i < members.size(); ++i) {
          if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
          auto it = field->try_emplace(field->end(), std::move(members[i].first));
          it->second = std::move(members[i].second);
        }
      }
      break;
    case Kind::Flag:
      *static_cast<bool*>(b.field) = true;
      break;
  }
}

std::string value_as_text(const Json& value) {
  if (value.is_string()) return value.text();
  if (value.is_null()) return "";
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const Json& e : value.elements()) {
      if (!first) out.push_back(' ');
      first = false;
      out += value_as_text(e);
    }
    return out + "]";
  }
  std::string out;
  write_json(value, out);
  return out;
}

}  // namespace tavrin

#include "json_reader.h"

#include <algorithm>
#include <bit>
#include <tuple>

#include "unicode.h"

namespace tavrin {

using json_scan::plain_run_end;
using json_scan::space_end;

namespace {

// Takes the byte c at at, after any white space; true, with at past it, when it is there.
// The byte is looked at first: servers seldom write white space.
[[gnu::always_inline]] inline bool take(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) {
    at = space_end(text, at);
    if (at >= text.size() || text[at] != c) return false;
  }
  ++at;
  return true;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {
  // A byte-order mark before the document is allowed, as common readers do.
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

namespace {

// How much text a consuming reader reads between giving pages back: few
// calls to the system even for a large answer, little held beside its records.
constexpr size_t kReleaseStep = size_t{256} << 10;

}  // namespace

JsonReader JsonReader::consuming(AnswerText& text) {
  JsonReader reader(text.view());
  reader.consumed_ = &text;
  reader.release_at_ = kReleaseStep;
  return reader;
}

void JsonReader::give_back() {
  consumed_->release_before(pos_);
  release_at_ = pos_ + kReleaseStep;
}

bool JsonReader::fail(const std::string& what) {
  if (error_.empty()) error_ = "not JSON: " + what + " at byte " + std::to_string(pos_ + 1);
  return false;
}

bool JsonReader::over_limit(const std::string& what) {
  if (error_.empty()) {
    limit_ = true;
    error_ = what;
  }
  return false;
}

bool JsonReader::too_many_values() {
  return over_limit("the JSON document holds more than " + std::to_string(max_values_) + " values");
}

bool JsonReader::too_deep() {
  return over_limit("the JSON document is nested deeper than " + std::to_string(kJsonMaxDepth) +
                    " levels");
}

JsonReader::Kind JsonReader::kind() {
  skip_space();
  if (failed() || pos_ >= text_.size()) return Kind::Other;
  switch (text_[pos_]) {
    case '{':
      return Kind::Map;
    case '[':
      return Kind::List;
    case '"':
      return Kind::Text;
    case 't':
    case 'f':
      return Kind::Boolean;
    case 'n':
      return Kind::Null;
    default:
      return text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9') ? Kind::Number
                                                                              : Kind::Other;
  }
}

bool JsonReader::read(Json& out) { return value(&out); }

bool JsonReader::skip() {
  if (failed()) return false;
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == '[' && skip_plain_texts()) return true;
  return skip_nested();
}

// Passes over nested lists and maps in one loop, keeping for each open level
// only whether it is a map; nothing is built.
bool JsonReader::skip_nested() {
  const size_t outer = depth_;
  std::string_view key;
  for (;;) {
    skip_space();
    char c = pos_ < text_.size() ? text_[pos_] : '\0';
    if (c == '{' || c == '[') {
      if (!count_value() || !nest()) return false;
      maps_[depth_] = c == '{';
      ++pos_;
      opened_ = true;
    } else if (c == '"') {
      if (!count_value() || !string(nullptr)) return false;
    } else if (!value(nullptr)) {
      // Numbers and words, counted there; and the end of the text, a failure.
      return false;
    }
    // Up to the next value of an open level, closing the levels that end.
    for (;;) {
      if (depth_ == outer) return true;
      if (maps_[depth_] ? next_member(key) : next_element()) break;
      if (failed()) return false;
    }
  }
}

// Tuned on synthetic records: a change needing it different gives lists to skip_nested instead.
// Most values passed over are lists of texts without escapes: such a list is
// checked in one short loop. Anything else, a fault included, leaves the
// reader where it was, for the general walk to take from the list's start.
bool JsonReader::skip_plain_texts() {
  size_t at = pos_ + 1;
  size_t values = 1;
  if (!take(text_, at, ']')) {
    for (;;) {
      if (!take(text_, at, '"')) return false;
      at = plain_run_end(text_, at);
      if (at >= text_.size() || text_[at] != '"') return false;
      ++at;
      ++values;
      if (take(text_, at, ']')) break;
      if (!take(text_, at, ',')) return false;
    }
  }
  if (values > max_values_ - values_ || depth_ >= kJsonMaxDepth) return false;
  values_ += values;
  pos_ = at;
  return true;
}

// Tuned on synthetic records: a change needing it different leaves members to next_member, skip.
void JsonReader::pass_members(uint64_t kept_lengths) {
  if (failed()) return;
  for (;;) {
    release_read();
    size_t at = pos_;
    if (!opened_ && !take(text_, at, ',')) return;
    if (!take(text_, at, '"')) return;
    size_t key_end = plain_run_end(text_, at);
    if (key_end >= text_.size() || text_[key_end] != '"') return;
    if ((kept_lengths >> std::min<size_t>(key_end - at, 63) & 1) != 0) return;
    at = key_end + 1;
    if (!take(text_, at, ':') || !take(text_, at, '[')) return;
    const size_t member = pos_;
    pos_ = at - 1;
    if (!skip_plain_texts()) {
      pos_ = member;
      return;
    }
    opened_ = false;
  }
}

bool JsonReader::text(std::string& out) {
  if (failed()) return false;
  skip_space();
  if (!count_value()) return false;
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a text");
  out.clear();
  return string(&out);
}

bool JsonReader::enter(char open) {
  if (failed()) return false;
  skip_space();
  if (!count_value() || !nest()) return false;
  if (pos_ >= text_.size() || text_[pos_] != open) {
    return fail(open == '{' ? "expected a map" : "expected a list");
  }
  ++pos_;
  opened_ = true;
  return true;
}

bool JsonReader::enter_map() { return enter('{'); }

bool JsonReader::enter_list() { return enter('['); }

bool JsonReader::next_element() { return next(']'); }

bool JsonReader::finish() {
  if (failed()) return false;
  skip_space();
  return pos_ == text_.size() || fail("text after the JSON value");
}

bool JsonReader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail("unexpected character");
  pos_ += word.size();
  return true;
}

// One value, built into out or, when out is null, only checked.
bool JsonReader::value(Json* out) {
  if (failed()) return false;
  skip_space();
  if (!count_value()) return false;
  if (pos_ >= text_.size()) return fail("unexpected end");
  switch (text_[pos_]) {
    case '{':
      return map(out);
    case '[':
      return list(out);
    case '"':
      return string(out ? &out->make_text() : nullptr);
    case 't':
      if (out) *out = Json(true);
      return literal("true");
    case 'f':
      if (out) *out = Json(false);
      return literal("false");
    case 'n':
      if (out) *out = Json();
      return literal("null");
    default:
      return number(out);
  }
}

bool JsonReader::list(Json* out) {
  if (!nest()) return false;
  ++pos_;
  opened_ = true;
  Json::List* elements = out ? &out->make_list() : nullptr;
  while (next_element()) {
    if (elements == nullptr) {
      if (!value(nullptr)) return false;
      continue;
    }
    // Most lists in records hold one or two values.
    if (elements->empty()) elements->reserve(2);
    if (!value(&elements->emplace_back())) return false;
  }
  return !failed();
}

bool JsonReader::map(Json* out) {
  if (!nest()) return false;
  ++pos_;
  opened_ = true;
  Json::Members* members = out ? &out->make_members() : nullptr;
  std::string_view key;
  while (next_member(key)) {
    if (members == nullptr) {
      if (!value(nullptr)) return false;
      continue;
    }
    members->emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple());
    if (!value(&members->back().second)) return false;
  }
  return !failed();
}

bool JsonReader::hex4(char32_t& out) {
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

// The rest of a text from its first escape, multi-byte character or fault.
bool JsonReader::string_rest(std::string* out) {
  for (;;) {
    size_t run = pos_;
    pos_ = plain_run_end(text_, pos_);
    if (out) out->append(text_.substr(run, pos_ - run));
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
      if (out) out->append(text_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    ++pos_;
    if (pos_ >= text_.size()) return fail("unterminated text");
    char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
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
        if (out) encode_utf8(cp, *out);
        continue;
      }
      default:
        --pos_;
        return fail("bad escape");
    }
    if (out) out->push_back(plain);
  }
}

bool JsonReader::number(Json* out) {
  size_t start = pos_;
  auto digits = [&] {
    size_t first = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > first;
  };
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
  if (out) *out = Json::number(std::string(text_.substr(start, pos_ - start)));
  return true;
}

}  // namespace tavrin

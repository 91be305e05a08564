#include "json_decode.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode.h"
#include "word_scan.h"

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
  JsonReader reader(text);
  bool read = reader.read(out) && reader.finish();
  if (limit_exceeded) *limit_exceeded = reader.limit_exceeded();
  if (read) return 0;
  if (err) *err = reader.error();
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

// The bytes that end a run of plain text: the quote, the backslash, control
// characters and every byte of a multi-byte UTF-8 sequence.
constexpr std::array<bool, 256> kTextStops = [] {
  std::array<bool, 256> stops{};
  for (size_t c = 0; c < 256; ++c) stops[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return stops;
}();

// Tuned on synthetic records: a change needing it different keeps the byte loop, not more tiers.
// Where the run of plain text from at ends: sixteen or eight bytes at a
// time, then the last few byte by byte.
[[gnu::always_inline]] inline size_t plain_run_end(std::string_view text, size_t at) {
  const char* data = text.data();
  const size_t end = text.size();
#if defined(__SSE2__)
  // Taken as signed, control characters and the bytes from 0x80 up are all below ' '.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  while (end - at >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
    __m128i stops = _mm_or_si128(marks, _mm_cmplt_epi8(bytes, space));
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (found != 0) return at + static_cast<size_t>(std::countr_zero(found));
    at += 16;
  }
#endif
  while (end - at >= 8) {
    uint64_t word = load_word(data + at);
    uint64_t stops = bytes_equal(word, '"') | bytes_equal(word, '\\') | bytes_below(word, 0x20) |
                     high_bytes(word);
    if (stops != 0) return at + first_found(stops);
    at += 8;
  }
  while (at < end && !kTextStops[static_cast<unsigned char>(data[at])]) ++at;
  return at;
}

// Where the white space from at ends. Every white space byte is at most ' ',
// which most bytes are not.
[[gnu::always_inline]] inline size_t space_end(std::string_view text, size_t at) {
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= ' ' &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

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

void JsonReader::skip_space() { pos_ = space_end(text_, pos_); }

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
[[gnu::always_inline]] inline bool JsonReader::skip_plain_texts() {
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

// Passes the comma before a member or element, or the closing bracket.
inline bool JsonReader::next(char close) {
  if (failed()) return false;
  release_read();
  skip_space();
  bool first = opened_;
  opened_ = false;
  if (pos_ >= text_.size())
    return fail(first && close == '}' ? "expected a key" : "unexpected end");
  if (text_[pos_] == close) {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return fail(close == '}' ? "expected , or }" : "expected , or ]");
    ++pos_;
    skip_space();
  }
  return true;
}

[[gnu::always_inline]] inline bool JsonReader::next_member(std::string_view& key) {
  if (!next('}')) return false;
  if (pos_ >= text_.size() || text_[pos_] != '"') return fail("expected a key");
  // A key without escapes is seen where it stands; only the others are decoded.
  size_t start = pos_ + 1, end = plain_run_end(text_, start);
  if (end < text_.size() && text_[end] == '"') {
    key = std::string_view(text_.data() + start, end - start);
    pos_ = end + 1;
  } else {
    key_.clear();
    if (!string(&key_)) return false;
    key = key_;
  }
  skip_space();
  if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected :");
  ++pos_;
  return true;
}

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

// A text after its opening quote, decoded into out or, when out is null, only checked.
inline bool JsonReader::string(std::string* out) {
  ++pos_;
  // Most texts are one plain run: that path stays short.
  size_t run = pos_;
  pos_ = plain_run_end(text_, pos_);
  if (out) out->append(text_.data() + run, pos_ - run);
  if (pos_ < text_.size() && text_[pos_] == '"') {
    ++pos_;
    return true;
  }
  return string_rest(out);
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

FieldDecoder& FieldDecoder::track(uint32_t& present) {
  present_ = &present;
  return *this;
}

const FieldDecoder::Binding* FieldDecoder::match(std::string_view key) const {
  for (size_t i = 0; i < count_; ++i) {
    if (key == bindings_[i].key) return &bindings_[i];
  }
  if (exact_) return nullptr;
  // Two ASCII keys can fold to each other only at the same length.
  bool ascii = is_ascii(key);
  for (size_t i = 0; i < count_; ++i) {
    const Binding& b = bindings_[i];
    if ((!ascii || !b.ascii || key.size() == b.key.size()) && equal_fold(key, b.key)) {
      return &bindings_[i];
    }
  }
  return nullptr;
}

bool FieldDecoder::apply(JsonReader& reader) const {
  if (reader.kind() != JsonReader::Kind::Map) return reader.skip();
  if (!reader.enter_map()) return false;
  std::string_view key;
  uint32_t given = 0;
  while (reader.next_member(key)) {
    const Binding* binding = match(key);
    if (binding == nullptr) {
      if (unknown_ != nullptr) unknown_->emplace_back(key);
      if (!reader.skip()) return false;
      continue;
    }
    const uint32_t bit = uint32_t{1} << (binding - bindings_.data());
    if ((given & bit) != 0 && repeated_ != nullptr) repeated_->emplace_back(key);
    given |= bit;
    if (present_ != nullptr) *present_ |= bit;
    if (!assign(*binding, reader)) return false;
  }
  return !reader.failed();
}

namespace {

// Tuned on synthetic records: a change needing the mask different keeps the lookup in names only.
// The names a map keeps, told apart from most other keys by their lengths alone.
class KeptNames {
 public:
  explicit KeptNames(const std::set<std::string>* names) : names_(names) {
    if (names_ == nullptr) return;
    for (const std::string& name : *names_)
      lengths_ |= uint64_t{1} << std::min<size_t>(name.size(), 63);
  }
  // Bit n is set when a name is n bytes long (bit 63: 63 or more); null keeps every name.
  const uint64_t* lengths() const { return names_ == nullptr ? nullptr : &lengths_; }
  bool holds(std::string_view key) const {
    if (names_ == nullptr) return true;
    if ((lengths_ >> std::min<size_t>(key.size(), 63) & 1) == 0) return false;
    return names_->count(std::string(key)) != 0;
  }

 private:
  const std::set<std::string>* names_;
  uint64_t lengths_ = 0;
};

// Decodes a map's members into field; with keep, only those whose keys it holds.
bool decode_map(JsonReader& reader, JsonMap& field, const std::set<std::string>* keep) {
  if (!reader.enter_map()) return false;
  // The first members, and every member whose key comes after all the map
  // holds, as in a map that servers and scripts write in byte order, go
  // straight in, the latter at the map's end: no second copy of a large map is
  // held. The many others are sorted first, so that they go in in one sweep:
  // cheap even for tens of thousands of keys. Of equal keys the later wins,
  // also over a key the field holds.
  constexpr size_t kFewMembers = 32;
  size_t inserted = 0;
  Json::Members members;
  std::string_view key;
  KeptNames kept(keep);
  const uint64_t* lengths = kept.lengths();
  for (;;) {
    if (lengths != nullptr) reader.pass_members(*lengths);
    if (!reader.next_member(key)) break;
    if (!kept.holds(key)) {
      if (!reader.skip()) return false;
      continue;
    }
    if (field.empty() || field.rbegin()->first < key) {
      if (!reader.read(field.emplace_hint(field.end(), key, Json())->second)) return false;
      ++inserted;
      continue;
    }
    if (inserted < kFewMembers) {
      // Read over any value the key already has: the later wins.
      if (!reader.read(field.try_emplace(std::string(key)).first->second)) return false;
      ++inserted;
      continue;
    }
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                         std::forward_as_tuple());
    if (!reader.read(members.back().second)) return false;
  }
  if (reader.failed()) return false;
  // Their places are sorted, not the members themselves, which are larger to
  // move; members already in byte order, as servers often write them, are not.
  std::vector<uint32_t> order(members.size());
  bool in_order = true;
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<uint32_t>(i);
    in_order = in_order && (i == 0 || members[i - 1].first < members[i].first);
  }
  if (!in_order) {
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return members[a].first < members[b].first; });
  }
  // Each key goes in just after the one before it, which is where the map
  // looks first.
  auto hint = field.begin();
  for (size_t k = 0; k < order.size(); ++k) {
    Json::Member& member = members[order[k]];
    if (k + 1 < order.size() && members[order[k + 1]].first == member.first) continue;
    auto it = field.try_emplace(hint, std::move(member.first));
    it->second = std::move(member.second);
    hint = std::next(it);
  }
  return true;
}

bool decode_members(JsonReader& reader, MemberSink& sink) {
  if (!reader.enter_map()) return false;
  std::string_view key;
  while (reader.next_member(key)) {
    if (!sink.take(key, reader)) return false;
  }
  return !reader.failed();
}

}  // namespace

bool FieldDecoder::assign(const Binding& b, JsonReader& reader) const {
  using K = JsonReader::Kind;
  K kind = reader.kind();
  switch (b.kind) {
    case Kind::Text:
      if (kind == K::Text) return reader.text(*static_cast<std::string*>(b.field));
      break;
    case Kind::Boolean:
      if (kind == K::Boolean) {
        Json value;
        if (!reader.read(value)) return false;
        *static_cast<bool*>(b.field) = value.boolean();
        return true;
      }
      break;
    case Kind::Integer:
      if (kind == K::Number) {
        Json value;
        if (!reader.read(value)) return false;
        integer_value(value.number_text(), *static_cast<int64_t*>(b.field));
        return true;
      }
      break;
    case Kind::ListOfTexts:
      if (kind == K::List) {
        TextList list;
        if (!reader.enter_list()) return false;
        // An element of the wrong kind stays an empty text; the others still count.
        while (reader.next_element()) {
          list.emplace_back();
          bool read = reader.kind() == K::Text ? reader.text(list.back()) : reader.skip();
          if (!read) return false;
        }
        if (reader.failed()) return false;
        *static_cast<std::optional<TextList>*>(b.field) = std::move(list);
        return true;
      }
      break;
    case Kind::Map:
      if (kind == K::Map) {
        auto& field = *static_cast<std::optional<JsonMap>*>(b.field);
        if (!field) field.emplace();
        return decode_map(reader, *field, b.keep);
      }
      break;
    case Kind::Members:
      if (kind == K::Map) return decode_members(reader, *static_cast<MemberSink*>(b.field));
      break;
    case Kind::Flag:
      if (kind != K::Null) *static_cast<bool*>(b.field) = true;
      break;
    case Kind::Value:
      return reader.read(static_cast<std::optional<Json>*>(b.field)->emplace());
    case Kind::Object:
      if (kind == K::Map) return b.decode(reader, b.field);
      break;
  }
  return reader.skip();
}

namespace {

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

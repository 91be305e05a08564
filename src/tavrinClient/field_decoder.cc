#include "field_decoder.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "unicode.h"

namespace tavrin {

namespace {

// An integer in plain JSON form ("-12", not "1e3" or "1.0") that fits 64 signed bits.
bool integer_value(const std::string& text, int64_t& out) {
  if (text.find_first_of(".eE") != std::string::npos) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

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
    if (binding->present != nullptr) *binding->present = true;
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

}  // namespace tavrin

// The JSON reader set against an independent parser: both accept or refuse
// the same documents, and what both accept decodes to the same values. The
// places where the reader differs on purpose are mapped or left out below.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "fuzz_helpers.h"
#include "tavrinClient/json.h"

namespace {

using Theirs = nlohmann::json;

// The deepest nesting of lists and maps in a value, the value itself counted when it is one.
size_t depth_of(const Theirs& value) {
  if (!value.is_structured()) return 0;
  size_t deepest = 0;
  for (const Theirs& child : value) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

size_t values_of(const Theirs& value) {
  size_t count = 1;
  if (value.is_structured()) {
    for (const Theirs& child : value) count += values_of(child);
  }
  return count;
}

bool same_number(const std::string& text, const Theirs& theirs) {
  // The reader keeps a number as the text that was sent; it must denote the other's value.
  if (theirs.is_number_unsigned() || theirs.is_number_integer()) {
    if (text.find_first_of(".eE") != std::string::npos) return false;
    const char* end = text.data() + text.size();
    if (theirs.is_number_unsigned()) {
      uint64_t value = 0;
      auto [at, ec] = std::from_chars(text.data(), end, value);
      return ec == std::errc() && at == end && value == theirs.get<uint64_t>();
    }
    int64_t value = 0;
    auto [at, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && at == end && value == theirs.get<int64_t>();
  }
  // Integers beyond 64 bits come out as doubles there, read from the same text.
  return theirs.is_number_float() && std::strtod(text.c_str(), nullptr) == theirs.get<double>();
}

bool same(const tavrin::Json& ours, const Theirs& theirs) {
  if (ours.is_null()) return theirs.is_null();
  if (ours.is_boolean()) return theirs.is_boolean() && ours.boolean() == theirs.get<bool>();
  if (ours.is_number()) return theirs.is_number() && same_number(ours.number_text(), theirs);
  if (ours.is_string()) {
    return theirs.is_string() && ours.text() == theirs.get_ref<const std::string&>();
  }
  if (ours.is_array()) {
    if (!theirs.is_array() || ours.elements().size() != theirs.size()) return false;
    for (size_t i = 0; i < theirs.size(); ++i) {
      if (!same(ours.elements()[i], theirs[i])) return false;
    }
    return true;
  }
  if (!theirs.is_object()) return false;
  // The reader keeps every member of a repeated key in document order; the other keeps the last.
  std::map<std::string, const tavrin::Json*> last;
  for (const tavrin::Json::Member& member : ours.members()) last[member.first] = &member.second;
  if (last.size() != theirs.size()) return false;
  for (const auto& [key, value] : last) {
    auto it = theirs.find(key);
    if (it == theirs.end() || !same(*value, *it)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  tavrin::Json ours;
  std::string err;
  bool limit = false;
  const bool accepted = tavrin::parse_json(text, ours, &err, &limit) == 0;
  FUZZ_CHECK(accepted == err.empty());
  FUZZ_CHECK(accepted || limit || err.rfind("not JSON: ", 0) == 0);

  // The other ends its input at a NUL byte; no document holds one, in a text or outside.
  if (text.find('\0') != std::string::npos) {
    FUZZ_CHECK(!accepted);
    return 0;
  }
  // Both take a byte-order mark before the document and refuse bad UTF-8: nothing to map.
  Theirs theirs;
  try {
    theirs = Theirs::parse(text);
  } catch (const Theirs::out_of_range& e) {
    // A number beyond a double's range stops the other parser; the reader keeps its text.
    FUZZ_CHECK(e.id == 406);
    return 0;
  } catch (const Theirs::parse_error&) {
    // What the other refuses, the reader refuses too, for a fault of its own or a limit.
    FUZZ_CHECK(!accepted);
    return 0;
  }
  if (!accepted) {
    // The reader's nesting and value limits refuse documents the other takes.
    FUZZ_CHECK(limit);
    FUZZ_CHECK(depth_of(theirs) > tavrin::kJsonMaxDepth ||
               values_of(theirs) > tavrin::kJsonMaxValues);
    return 0;
  }
  FUZZ_CHECK(same(ours, theirs));
  // What the reader's writer makes of it reads back, by the other parser, as the same value.
  std::string written;
  tavrin::write_json(ours, written);
  FUZZ_CHECK(Theirs::parse(written, nullptr, false) == theirs);
  return 0;
}

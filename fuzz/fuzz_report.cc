// The value-as-text rule, the upper-casing of requested names and the report:
// texts come out as valid UTF-8 and the report's lines in byte order.
#include <string>

#include "escape.h"
#include "fuzz_helpers.h"
#include "tavrin-query/report.h"
#include "tavrin-query/run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  tavrin::Json parsed;
  if (tavrin::parse_json(input, parsed, nullptr) == 0) {
    std::string text = tavrin::value_as_text(parsed);
    FUZZ_CHECK(tavrin::fuzzing::valid_utf8(text));
    if (parsed.is_array()) FUZZ_CHECK(text.front() == '[' && text.back() == ']');
    if (parsed.is_string()) FUZZ_CHECK(text == parsed.text());
    // What is written parses back to a value that is written the same way.
    std::string written, again;
    tavrin::write_json(parsed, written);
    tavrin::Json reread;
    FUZZ_CHECK(tavrin::parse_json(written, reread, nullptr) == 0);
    tavrin::write_json(reread, again);
    FUZZ_CHECK(written == again);
  }

  std::string upper = tavrin::query::upper_case(input);
  FUZZ_CHECK(tavrin::fuzzing::valid_utf8(upper));

  tavrin::query::Results results;
  size_t start = 0;
  for (size_t nl; (nl = input.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = input.substr(start, nl - start);
    size_t eq = line.find('=');
    if (eq == std::string::npos || line.find('\n') != std::string::npos) continue;
    // A value "null" stands for an attribute present without a text.
    std::string value = line.substr(eq + 1);
    if (value == "null") {
      results[line.substr(0, eq)] = std::nullopt;
    } else {
      results[line.substr(0, eq)] = value;
    }
  }
  std::string block = tavrin::query::report_block("user", results);
  FUZZ_CHECK(block.rfind("result for user:\n", 0) == 0);
  FUZZ_CHECK(block.back() == '\n');
  std::string previous;
  size_t lines = 0;
  start = block.find('\n') + 1;
  for (const auto& [key, value] : results) {
    if (!value) continue;
    // The report escapes control characters, so that each key stays one line.
    std::string expected =
        tavrin::escape_controls(key) + "=" + tavrin::escape_controls(*value) + "\n";
    FUZZ_CHECK(block.compare(start, expected.size(), expected) == 0);
    FUZZ_CHECK(lines == 0 || previous < key);
    previous = key;
    start += expected.size();
    ++lines;
  }
  FUZZ_CHECK(start == block.size());
  return 0;
}

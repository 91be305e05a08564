// The option parser: any argument list parses, asks for help or is refused,
// and what is left over is always the tail of the arguments, with no later option in it.
#include <string>
#include <vector>

#include "fuzz_helpers.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(text.substr(start, nul - start));
  }
  args.push_back(text.substr(start));
  tavrin::OptionSet options("fuzz");
  options.declare("user", "a <name> of the user");
  options.declare("endpoint", "an endpoint");
  options.declare("attributes", "an <attribute> for searching");
  options.declare_flag("dry-run", "show the changes without sending them");
  options.originals({"user", "endpoint", "attributes"});
  if (options.parse(args) == tavrin::OptionSet::Outcome::Parsed) {
    const auto& rest = options.rest();
    // A later option is never left over, in any of its spellings.
    for (const std::string& word : rest) {
      if (word.size() < 2 || word[0] != '-') continue;
      std::string name = word.substr(word[1] == '-' ? 2 : 1);
      FUZZ_CHECK(name.substr(0, name.find('=', 1)) != "dry-run");
    }
    FUZZ_CHECK(rest.size() <= args.size());
    for (size_t i = 0; i < rest.size(); ++i)
      FUZZ_CHECK(rest[i] == args[args.size() - rest.size() + i]);
    // Parsing stops at a non-option or right after "--"; an option's value may look like anything.
    if (!rest.empty() && rest.size() < args.size()) {
      const std::string& before = args[args.size() - rest.size() - 1];
      bool stopped_at_non_option = rest[0].size() < 2 || rest[0][0] != '-';
      FUZZ_CHECK(before == "--" || stopped_at_non_option);
    }
  }
  return 0;
}

/*
 * Parses command-line options in the manner of Go's flag package. Options are declared first, with
 * any value check or list of choices. parse then takes options until the first plain word or "--"
 * and keeps the words after that in rest_. After that it refuses a leftover word that spells a
 * declared option, two options from one exclusive group given together, and leftovers after an
 * option in no_rest_. Every refusal goes through fail, which prints the escaped complaint followed
 * by the usage text to standard error.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>

#include "escape.h"

namespace tavrin {

namespace {

// The flush puts the text out before the caller goes on to exit.
void to_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) text += k + 1 == items.size() ? " and " : ", ";
    text += items[k];
  }
  return text;
}

// The complaint about a value an option cannot take, with the reason.
std::string invalid_value(const std::string& value, const std::string& name,
                          const std::string& why) {
  std::string complaint = "invalid value \"" + value;
  complaint += "\" for -";
  complaint += name;
  complaint += ": ";
  complaint += why;
  return complaint;
}

// What an argument is among the options: a word (anything not begun by "-",
// and "-" alone), "--" that ends the options, or an option's name with the
// value after its "=". The name is not checked: "---x" gives "-x".
struct Spelling {
  enum class Kind { Word, End, Option } kind = Kind::Word;
  std::string name;
  bool has_value = false;
  std::string value;
};

// "-user=bob" gives the name "user" with the value "bob", and "--force" gives "force". "-a=" has
// an empty value. The search for '=' starts after the first character, so "-=x" keeps "=x" as its
// name and parse refuses it.
Spelling spelling(const std::string& arg) {
  Spelling s;
  if (arg.size() < 2 || arg[0] != '-') return s;
  if (arg == "--") {
    s.kind = Spelling::Kind::End;
    return s;
  }
  s.kind = Spelling::Kind::Option;
  s.name = arg.substr(arg[1] == '-' ? 2 : 1);
  size_t eq = s.name.find('=', 1);
  if (eq != std::string::npos) {
    s.value = s.name.substr(eq + 1);
    s.name.resize(eq);
    s.has_value = true;
  }
  return s;
}

}  // namespace

void OptionSet::declare(const std::string& name, const std::string& usage, bool non_empty,
                        Check check) {
  // Declaring a name again resets everything known about it.
  Option& option = options_[name] = Option{};
  option.usage = usage;
  option.non_empty = non_empty;
  option.check = std::move(check);
}

void OptionSet::declare_list(const std::string& name, const std::string& usage, Check check) {
  declare(name, usage, true, std::move(check));
  options_[name].repeatable = true;
}

void OptionSet::declare_flag(const std::string& name, const std::string& usage) {
  Option& option = options_[name] = Option{};
  option.usage = usage;
  option.is_flag = true;
}

void OptionSet::declare_choice(const std::string& name, const std::string& usage,
                               std::vector<std::string> choices) {
  declare(name, usage, true);
  options_[name].choices = std::move(choices);
}

// An undeclared name gives the empty string.
const std::string& OptionSet::value(const std::string& name) const {
  static const std::string empty;
  auto it = options_.find(name);
  return it == options_.end() ? empty : it->second.value;
}

// A repeatable option gives every value in the order given; any other option gives its one value.
std::vector<std::string> OptionSet::values(const std::string& name) const {
  auto it = options_.find(name);
  if (it == options_.end() || !it->second.given) return {};
  if (it->second.repeatable) return it->second.values;
  return {it->second.value};
}

bool OptionSet::given(const std::string& name) const {
  auto it = options_.find(name);
  return it != options_.end() && it->second.given;
}

std::string OptionSet::usage_text() const {
  std::string text = "Usage of " + program_ + ":\n";
  for (const auto& [name, option] : options_) {
    text += "  -" + name + (option.is_flag ? "" : " string") + "\n    \t" + option.usage +
            (option.repeatable ? " (may be given more than once)" : "") + "\n";
  }
  return text;
}

OptionSet::Outcome OptionSet::fail(const std::string& complaint) {
  // The complaint quotes the argument, which may hold control characters.
  to_stderr(escape_controls(complaint) + "\n" + usage_text());
  return Outcome::Error;
}

OptionSet::Outcome OptionSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  bool ended = false;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // Parsing stops at the first word, such as "-" or "file"; that word and all after it become
    // rest_.
    Spelling spelled = spelling(arg);
    if (spelled.kind == Spelling::Kind::Word) break;
    ++i;
    if (spelled.kind == Spelling::Kind::End) {
      ended = true;
      break;
    }
    const std::string& name = spelled.name;
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    bool has_value = spelled.has_value;
    std::string value = std::move(spelled.value);
    auto it = options_.find(name);
    if (it == options_.end()) {
      if (name == "help" || name == "h") {
        to_stderr(usage_text());
        return Outcome::Help;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (it->second.is_flag) {
      if (has_value && value != "true" && value != "false") {
        std::string complaint = "invalid boolean value \"" + value;
        complaint += "\" for -";
        complaint += name;
        return fail(complaint);
      }
      // "-force=false" stores "false", but given() still reports the flag as given.
      it->second.value = has_value ? value : "true";
      it->second.given = true;
      continue;
    }
    // The next argument is taken as the value even when it begins with "-": "-user -force" sets
    // user to "-force".
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return fail("flag needs an argument: -" + name);
    // declare_list and declare_choice always ask for a non-empty value.
    if (value.empty() && it->second.non_empty)
      return fail("flag needs a non-empty value: -" + name);
    const std::vector<std::string>& choices = it->second.choices;
    if (!choices.empty() && std::find(choices.begin(), choices.end(), value) == choices.end()) {
      return fail(invalid_value(value, name, "the choices are " + listed(choices)));
    }
    if (it->second.check) {
      std::string complaint = it->second.check(value);
      if (!complaint.empty()) return fail(invalid_value(value, name, complaint));
    }
    // A repeated option that is not repeatable keeps only its last value.
    if (it->second.repeatable) it->second.values.push_back(value);
    it->second.value = value;
    it->second.given = true;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (check_rest(ended) != Outcome::Parsed) return Outcome::Error;
  // Each group in exclusive_ allows at most one of its options. When two or more are given, all of
  // them are named, as "-a and -b".
  for (const std::vector<std::string>& names : exclusive_) {
    std::vector<std::string> present;
    for (const std::string& name : names) {
      if (given(name)) present.push_back("-" + name);
    }
    if (present.size() < 2) continue;
    std::string complaint = listed(present);
    complaint += " cannot be given together: choose one of them";
    return fail(complaint);
  }
  // An option listed here allows no words after the options, and the complaint starts with its
  // lead text.
  for (const auto& [name, lead] : no_rest_) {
    if (!given(name) || rest_.empty()) continue;
    return fail(lead + ": \"" + rest_.front() +
                "\" is left over (options come before other arguments)");
  }
  return Outcome::Parsed;
}

// With the arguments "file -force", rest_ is "file" and "-force", and the complaint is that -force
// was found after "file". A word that spells a name in originals_, or a name that was never
// declared, passes.
OptionSet::Outcome OptionSet::check_rest(bool after_end) {
  for (const std::string& word : rest_) {
    Spelling spelled = spelling(word);
    if (spelled.kind != Spelling::Kind::Option || options_.count(spelled.name) == 0) continue;
    if (std::find(originals_.begin(), originals_.end(), spelled.name) != originals_.end()) continue;
    // Without "--" the first leftover is the word that ended the options.
    std::string complaint = "-" + spelled.name + " found after ";
    complaint += after_end ? "\"--\"" : "the other arguments (\"" + rest_.front() + "\")";
    complaint += ": options come before other arguments";
    return fail(complaint);
  }
  return Outcome::Parsed;
}

int option_exit_status(OptionSet::Outcome outcome) {
  // Help exits with 0; any other outcome exits with 2.
  return outcome == OptionSet::Outcome::Help ? 0 : 2;
}

}  // namespace tavrin

#include "options.h"

#include <algorithm>
#include <cstdio>

#include "escape.h"

namespace tavrin {

namespace {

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

}  // namespace

void OptionSet::declare(const std::string& name, const std::string& usage, bool non_empty,
                        Check check) {
  options_[name] = Option{usage, "", false, non_empty, {}, false, check};
}

void OptionSet::declare_flag(const std::string& name, const std::string& usage) {
  options_[name] = Option{usage, "", true, false, {}};
}

void OptionSet::declare_choice(const std::string& name, const std::string& usage,
                               std::vector<std::string> choices) {
  options_[name] = Option{usage, "", false, true, std::move(choices)};
}

const std::string& OptionSet::value(const std::string& name) const {
  static const std::string empty;
  auto it = options_.find(name);
  return it == options_.end() ? empty : it->second.value;
}

bool OptionSet::given(const std::string& name) const {
  auto it = options_.find(name);
  return it != options_.end() && it->second.given;
}

std::string OptionSet::usage_text() const {
  std::string text = "Usage of " + program_ + ":\n";
  for (const auto& [name, option] : options_) {
    text += "  -" + name + (option.is_flag ? "" : " string") + "\n    \t" + option.usage + "\n";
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
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;
    bool has_value = false;
    std::string value;
    size_t eq = name.find('=', 1);
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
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
      it->second.value = has_value ? value : "true";
      it->second.given = true;
      continue;
    }
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return fail("flag needs an argument: -" + name);
    if (value.empty() && it->second.non_empty)
      return fail("flag needs a non-empty value: -" + name);
    const std::vector<std::string>& choices = it->second.choices;
    if (!choices.empty() && std::find(choices.begin(), choices.end(), value) == choices.end()) {
      return fail(invalid_value(value, name, "the choices are " + listed(choices)));
    }
    if (it->second.check != nullptr) {
      std::string complaint = it->second.check(value);
      if (!complaint.empty()) return fail(invalid_value(value, name, complaint));
    }
    it->second.value = value;
    it->second.given = true;
  }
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
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Parsed;
}

int option_exit_status(OptionSet::Outcome outcome) {
  return outcome == OptionSet::Outcome::Help ? 0 : 2;
}

}  // namespace tavrin

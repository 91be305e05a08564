#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// Single-dash text options with a generated usage text, parsed the way
// administrators know from Go programs: "-name value", "-name=value", one or
// two dashes, parsing stops at the first non-option or after "--". A word
// left after that which names a declared option is an option error, unless
// the option is one of the tool's originals, which are taken there as words.
class OptionSet {
 public:
  enum class Outcome { Parsed, Help, Error };

  explicit OptionSet(std::string program) : program_(std::move(program)) {}

  // Gives the complaint about a value the option cannot take, "" for a good
  // one; a check may keep what it parsed of a good value.
  using Check = std::function<std::string(const std::string& value)>;

  // A non_empty option given with an empty value is an option error, and so
  // is a value that check complains about.
  void declare(const std::string& name, const std::string& usage, bool non_empty = false,
               Check check = nullptr);
  // An option that may be given more than once, each time with a value that
  // check (when given) must not complain about; values gives them in order.
  void declare_list(const std::string& name, const std::string& usage, Check check = nullptr);
  // An option without a value: given alone it is "true"; "-name=false" turns it off.
  void declare_flag(const std::string& name, const std::string& usage);
  // An option whose value must be one of choices; any other is an option error.
  void declare_choice(const std::string& name, const std::string& usage,
                      std::vector<std::string> choices);

  // The options a tool began with: scripts may have them after the other
  // arguments, where they stay words; every other option is refused there.
  void originals(std::vector<std::string> names) { originals_ = std::move(names); }

  // Giving more than one of these options is an option error.
  void exclusive(std::vector<std::string> names) { exclusive_.push_back(std::move(names)); }

  // Given, the option leaves nothing over: a leftover argument is an option
  // error, its complaint beginning with lead ("-batch takes one file").
  void takes_no_rest(std::string name, std::string lead) {
    no_rest_.emplace_back(std::move(name), std::move(lead));
  }

  // On Help or Error the usage text (after the complaint) was written to standard error.
  Outcome parse(const std::vector<std::string>& args);
  // Parses a program's arguments after its name.
  Outcome parse(int argc, char** argv) {
    return parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  }

  const std::string& value(const std::string& name) const;
  // Every value of a list option, in the order given; the last value of any other.
  std::vector<std::string> values(const std::string& name) const;
  // Whether the option stood on the command line.
  bool given(const std::string& name) const;
  bool flag(const std::string& name) const { return value(name) == "true"; }
  // Refuses a combination of options the parse accepted: the complaint, then
  // the usage text, on standard error; gives Outcome::Error.
  Outcome refuse(const std::string& complaint) { return fail(complaint); }
  const std::vector<std::string>& rest() const { return rest_; }
  std::string usage_text() const;

 private:
  struct Option {
    std::string usage;
    std::string value;
    bool is_flag = false;
    bool non_empty = false;
    std::vector<std::string> choices;
    bool given = false;
    Check check;
    bool repeatable = false;
    std::vector<std::string> values;
  };
  Outcome fail(const std::string& complaint);
  // Refuses the first leftover that names an option other than an original one.
  Outcome check_rest(bool after_end);

  std::string program_;
  std::map<std::string, Option> options_;
  std::vector<std::string> rest_;
  std::vector<std::string> originals_;
  std::vector<std::vector<std::string>> exclusive_;
  std::vector<std::pair<std::string, std::string>> no_rest_;
};

// Turns the exit of a parse into the tool's exit status: 0 after help, 2 after an error.
int option_exit_status(OptionSet::Outcome outcome);

}  // namespace tavrin

/*
 * Tests OptionSet, the command-line option parser. Options are declared as plain values, checked
 * values, required values, flags, choices or lists; parse reads an argument vector; value, values,
 * flag, given and rest are then queried. Most cases build a fresh OptionSet, because parse leaves
 * its values in the set, and capture standard error. Every refusal writes its complaint and then
 * the full usage text there. Parse ends as Parsed, Help or Error, and option_exit_status maps
 * these to exit statuses. Options named by originals stay ordinary words once a non-option
 * argument has been seen, while other declared options there are refused.
 */
#include "options.h"

#include "test_helpers.h"

namespace tavrin {
namespace {

using testing::Captured;

// The three-option set most tests share. Because all three are marked as originals, each is read
// as a plain word once another argument has come before it, unlike options declared later.
OptionSet search_options() {
  OptionSet o("prog");
  o.declare("user", "a <name> of the user");
  o.declare("endpoint", "an endpoint");
  o.declare("attributes", "an <attribute> for searching");
  o.originals({"user", "endpoint", "attributes"});
  return o;
}

// The usage starts with a header naming the program and lists the options sorted by name, not in
// declaration order (user was declared first). Each appears as "-name string" with its description
// on a tab-indented line below.
const char kUsage[] =
    "Usage of prog:\n"
    "  -attributes string\n    \tan <attribute> for searching\n"
    "  -endpoint string\n    \tan endpoint\n"
    "  -user string\n    \ta <name> of the user\n";

TEST(Options, UsageTextListsOptionsAlphabetically) {
  EXPECT_EQ(search_options().usage_text(), kUsage);
}

// An option that was never given reads back as the empty string.
struct ParseCase {
  std::vector<std::string> args;
  std::string user, endpoint, attributes;
  std::vector<std::string> rest;
};

// A value option takes the next word whatever it is, so "-user -endpoint" sets user to
// "-endpoint". "-user=" gives an empty value, and the following "x" ends the options, so
// "-endpoint e" lands in rest. "--" ends the options and is dropped, while a lone "-" is a word. A
// repeated option keeps its last value, and "-attributes=a=b" splits only at the first "=".
TEST(Options, ParsesForms) {
  const ParseCase cases[] = {
      {{"-user", "a,b", "-attributes=email", "groups"}, "a,b", "", "email", {"groups"}},
      {{"--user=a", "--endpoint", "http://h"}, "a", "http://h", "", {}},
      {{"-user", "-endpoint"}, "-endpoint", "", "", {}},
      {{"-user=", "x", "-endpoint", "e"}, "", "", "", {"x", "-endpoint", "e"}},
      {{"-user", "a", "--", "-attributes", "x"}, "a", "", "", {"-attributes", "x"}},
      {{"-", "-user", "a"}, "", "", "", {"-", "-user", "a"}},
      {{"-user", "a", "-user", "b"}, "b", "", "", {}},
      {{"-attributes=a=b"}, "", "", "a=b", {}},
      {{}, "", "", "", {}},
  };
  for (const ParseCase& c : cases) {
    OptionSet o = search_options();
    Captured io;
    ASSERT_EQ(o.parse(c.args), OptionSet::Outcome::Parsed);
    EXPECT_EQ(o.value("user"), c.user);
    EXPECT_EQ(o.value("endpoint"), c.endpoint);
    EXPECT_EQ(o.value("attributes"), c.attributes);
    EXPECT_EQ(o.rest(), c.rest);
    // None of these forms writes anything to standard error.
    EXPECT_EQ(io.err(), "");
  }
}

// A script that put an option after the other arguments meant it as one: only
// the originals stay words there, any option declared beside them is refused.
TEST(Options, LaterOptionsAfterTheOtherArguments) {
  // A complaint is built from the option's name with one dash, even when it was written as
  // "--dry-run=false", then the first leftover word, quoted and escaped so that "a\nb" shows as
  // "a\\nb", then the rule. After "--", the quoted word is "--" itself.
  const std::string after = " found after the other arguments (\"";
  const std::string rule = ": options come before other arguments";
  // When complaint is empty the parse must succeed, and rest keeps every word from the first
  // leftover on, including words that look like options. In the last case, "-user" after "--" is
  // an original and so stays a word.
  const struct {
    std::vector<std::string> args;
    std::string complaint;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-user", "a", "stray", "-dry-run"}, "-dry-run" + after + "stray\")" + rule, {}},
      {{"stray", "--dry-run=false"}, "-dry-run" + after + "stray\")" + rule, {}},
      {{"-user", "a", "--", "-dry-run"}, "-dry-run found after \"--\"" + rule, {}},
      {{"--", "x", "--format", "json"}, "-format found after \"--\"" + rule, {}},
      {{"a.jsonl", "b.jsonl", "-format=xml"}, "-format" + after + "a.jsonl\")" + rule, {}},
      // The first later option is named; a leftover original is passed over on the way.
      {{"w", "-user", "-format", "x", "-dry-run"}, "-format" + after + "w\")" + rule, {}},
      {{"a\nb", "-dry-run"}, "-dry-run" + after + "a\\nb\")" + rule, {}},
      // Originals, the parser's own -h, undeclared names and malformed ones stay words.
      {{"stray", "-user", "b", "--endpoint=e", "-attributes", "-h", "--help", "-nope", "-", "--",
        "---dry-run", "-=x", "dry-run"},
       "",
       {"stray", "-user", "b", "--endpoint=e", "-attributes", "-h", "--help", "-nope", "-", "--",
        "---dry-run", "-=x", "dry-run"}},
      {{"-dry-run", "-format", "json", "--", "-user"}, "", {"-user"}},
  };
  for (const auto& c : cases) {
    OptionSet o = search_options();
    // These two are declared beside the originals, so they are the later options the rule refuses.
    o.declare_flag("dry-run", "show");
    o.declare_choice("format", "the <format>", {"text", "json"});
    Captured io;
    OptionSet::Outcome outcome = o.parse(c.args);
    if (c.complaint.empty()) {
      EXPECT_EQ(outcome, OptionSet::Outcome::Parsed);
      EXPECT_EQ(o.rest(), c.rest);
      EXPECT_EQ(io.err(), "");
      continue;
    }
    EXPECT_EQ(outcome, OptionSet::Outcome::Error);
    // A refusal writes the complaint, a newline and the whole usage text to standard error and
    // nothing to standard output.
    EXPECT_EQ(io.err(), c.complaint + "\n" + o.usage_text());
    EXPECT_EQ(io.out(), "");
  }
  // Without originals every declared option is refused after the other arguments.
  OptionSet own("prog");
  // With no originals declared, even an option that search_options treats as an original is
  // refused here.
  own.declare("user", "a name");
  Captured io;
  EXPECT_EQ(own.parse({"x", "-user", "a"}), OptionSet::Outcome::Error);
  EXPECT_EQ(io.err(), "-user" + after + "x\")" + rule + "\n" + own.usage_text());
}

// A member of an exclusive group given twice ("-c 3 -c 4") is no conflict. Any two distinct
// members are a conflict, and an empty value such as "-a=" still counts as given. The complaint
// names every given member as a, b, c, whatever order they were written in, joined with commas and
// "and".
TEST(Options, ExclusiveOptionsAndCheckedValues) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"-c", "3", "-c", "4"}, ""},
      {{"-a", "1", "-b", "x"}, "-a and -b cannot be given together: choose one of them"},
      {{"-c", "3", "-b=x", "-a="}, "-a, -b and -c cannot be given together: choose one of them"},
      {{"-b", "bad"}, "invalid value \"bad\" for -b: not good"},
  };
  for (const Case& c : cases) {
    OptionSet o("prog");
    o.declare("a", "a");
    // The checker returns an empty string to accept a value, or a reason that follows "invalid
    // value ... for -b: ". The third argument is false here; the named set below passes true, and
    // there an empty value is refused.
    o.declare("b", "b", false,
              [](const std::string& v) { return std::string(v == "bad" ? "not good" : ""); });
    o.declare("c", "c");
    o.exclusive({"a", "b", "c"});
    Captured io;
    OptionSet::Outcome outcome = o.parse(c.args);
    if (c.complaint.empty()) {
      EXPECT_EQ(outcome, OptionSet::Outcome::Parsed);
      EXPECT_TRUE(o.given("c") && !o.given("a") && !o.given("b"));
      continue;
    }
    EXPECT_EQ(outcome, OptionSet::Outcome::Error);
    EXPECT_EQ(io.err(), c.complaint + "\n" + o.usage_text());
  }
}

// Any of "-h", "--help" or "-help" ends the parse with Help and the usage on standard error. This
// holds even after other options, or before an option that would lack its value. The
// undefined-name complaint escapes a line feed and a non-ASCII byte sequence, so the complaint
// stays one line.
TEST(Options, HelpAndErrors) {
  struct Case {
    std::vector<std::string> args;
    OptionSet::Outcome outcome;
    std::string err;
  };
  const Case cases[] = {
      {{"-h"}, OptionSet::Outcome::Help, kUsage},
      {{"--help", "-user"}, OptionSet::Outcome::Help, kUsage},
      {{"-user", "a", "-help"}, OptionSet::Outcome::Help, kUsage},
      {{"-nope"},
       OptionSet::Outcome::Error,
       std::string("flag provided but not defined: -nope\n") + kUsage},
      {{"-endpoint"},
       OptionSet::Outcome::Error,
       std::string("flag needs an argument: -endpoint\n") + kUsage},
      {{"-=x"}, OptionSet::Outcome::Error, std::string("bad flag syntax: -=x\n") + kUsage},
      {{"---x"}, OptionSet::Outcome::Error, std::string("bad flag syntax: ---x\n") + kUsage},
      // The complaint stays one line whatever the argument holds.
      {{"-no\npe\xc2\x9b"},
       OptionSet::Outcome::Error,
       std::string("flag provided but not defined: -no\\npe\\xc2\\x9b\n") + kUsage},
  };
  for (const Case& c : cases) {
    OptionSet o = search_options();
    Captured io;
    EXPECT_EQ(o.parse(c.args), c.outcome);
    EXPECT_EQ(io.err(), c.err);
    EXPECT_EQ(io.out(), "");
  }
  OptionSet named("tavrin-merge");
  // With true as the third argument, an empty value is refused whether written "-user=" or as
  // "-user" followed by "". The usage header uses the set's own program name.
  named.declare("user", "a <name> of the user", true);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-user="}, {"-user", ""}}) {
    Captured io;
    EXPECT_EQ(named.parse(args), OptionSet::Outcome::Error);
    EXPECT_EQ(io.err(),
              "flag needs a non-empty value: -user\nUsage of tavrin-merge:\n  -user string\n    "
              "\ta <name> of the user\n");
  }
  // Help ends the program with status 0 and Error with status 2.
  EXPECT_EQ(option_exit_status(OptionSet::Outcome::Help), 0);
  EXPECT_EQ(option_exit_status(OptionSet::Outcome::Error), 2);
}

// A flag takes a value only through "=", so "-force false" sets it to true and leaves "false" in
// rest. value reads back "true" or "false" as given, or "" when the flag is absent. flag is true
// only for "true". Any other value, such as "yes", is refused and leaves the value empty.
TEST(Options, Flags) {
  struct Case {
    std::vector<std::string> args;
    OptionSet::Outcome outcome;
    std::string force, err;
    std::vector<std::string> rest;
  };
  // A flag's usage line has no " string" after its name.
  const std::string usage =
      "Usage of prog:\n  -force\n    \treplace\n  -user string\n    \ta name\n";
  const Case cases[] = {
      {{"-force", "-user", "a"}, OptionSet::Outcome::Parsed, "true", "", {}},
      {{"--force=true"}, OptionSet::Outcome::Parsed, "true", "", {}},
      {{"-force=false"}, OptionSet::Outcome::Parsed, "false", "", {}},
      {{"-force", "false"}, OptionSet::Outcome::Parsed, "true", "", {"false"}},
      {{}, OptionSet::Outcome::Parsed, "", "", {}},
      {{"-force=yes"},
       OptionSet::Outcome::Error,
       "",
       "invalid boolean value \"yes\" for -force\n" + usage,
       {}},
  };
  for (const Case& c : cases) {
    OptionSet o("prog");
    o.declare_flag("force", "replace");
    o.declare("user", "a name");
    Captured io;
    EXPECT_EQ(o.parse(c.args), c.outcome);
    EXPECT_EQ(o.value("force"), c.force);
    EXPECT_EQ(o.flag("force"), c.force == "true");
    EXPECT_EQ(io.err(), c.err);
    if (c.outcome == OptionSet::Outcome::Parsed) {
      EXPECT_EQ(o.rest(), c.rest);
    }
  }
}

// A choice's value is checked as it is parsed, before anything else of the run.
TEST(Options, Choices) {
  const std::string usage =
      "Usage of prog:\n  -format string\n    \tthe <format>\n  -version\n    \tprint\n";
  // A choice must match exactly, so "Json" is refused. An empty choice is refused with the
  // required-value complaint. The refusal lists the choices in their declared order, joined with
  // "and", and escapes a line feed in the value.
  const struct {
    std::vector<std::string> args;
    OptionSet::Outcome outcome;
    std::string value, err;
  } cases[] = {
      {{"-format", "json"}, OptionSet::Outcome::Parsed, "json", ""},
      {{"-format=text", "-version"}, OptionSet::Outcome::Parsed, "text", ""},
      {{}, OptionSet::Outcome::Parsed, "", ""},
      {{"-format", "xml"},
       OptionSet::Outcome::Error,
       "",
       "invalid value \"xml\" for -format: the choices are text and json\n" + usage},
      {{"-format=Json"},
       OptionSet::Outcome::Error,
       "",
       "invalid value \"Json\" for -format: the choices are text and json\n" + usage},
      {{"-format="},
       OptionSet::Outcome::Error,
       "",
       "flag needs a non-empty value: -format\n" + usage},
      {{"-format", "a\nb"},
       OptionSet::Outcome::Error,
       "",
       "invalid value \"a\\nb\" for -format: the choices are text and json\n" + usage},
  };
  for (const auto& c : cases) {
    OptionSet o("prog");
    o.declare_choice("format", "the <format>", {"text", "json"});
    o.declare_flag("version", "print");
    Captured io;
    EXPECT_EQ(o.parse(c.args), c.outcome);
    EXPECT_EQ(io.err(), c.err);
    if (c.outcome == OptionSet::Outcome::Parsed) {
      EXPECT_EQ(o.value("format"), c.value);
    }
  }
}

// A list option keeps each value in order, checked one by one, and says in its
// usage that it repeats; after the other arguments it is refused like any new option.
TEST(Options, ListOptionKeepsEveryValue) {
  auto options = [] {
    OptionSet o("prog");
    o.declare("user", "a <name> of the user");
    o.declare_list("join", "a group <path>", [](const std::string& v) {
      return v == "." ? std::string("want a path") : std::string();
    });
    o.originals({"user"});
    return o;
  };
  OptionSet o = options();
  // values keeps every value of a list option in order, repeats included. For a plain option it
  // gives the single value.
  ASSERT_EQ(o.parse({"-join", "/a", "-user", "u", "-join=/b", "-join", "/a"}),
            OptionSet::Outcome::Parsed);
  EXPECT_EQ(o.values("join"), (std::vector<std::string>{"/a", "/b", "/a"}));
  EXPECT_EQ(o.values("user"), std::vector<std::string>{"u"});
  // A list option that was never given has no values at all, not one empty value.
  EXPECT_EQ(options().values("join"), std::vector<std::string>{});
  EXPECT_NE(
      o.usage_text().find("  -join string\n    \ta group <path> (may be given more than once)\n"),
      std::string::npos);
  // The three refusals below share one capture. The first complaint must open the combined text,
  // and the other two are searched for anywhere in it.
  Captured io;
  EXPECT_EQ(options().parse({"-join", "/a", "-join", "."}), OptionSet::Outcome::Error);
  EXPECT_EQ(options().parse({"-join", ""}), OptionSet::Outcome::Error);
  // -user is an original, but -join is not, so -join is refused after the leftover word "x".
  EXPECT_EQ(options().parse({"-user", "u", "x", "-join", "/a"}), OptionSet::Outcome::Error);
  std::string err = io.err();
  EXPECT_EQ(err.rfind("invalid value \".\" for -join: want a path\n", 0), 0u) << err;
  EXPECT_NE(err.find("flag needs a non-empty value: -join\n"), std::string::npos) << err;
  EXPECT_NE(err.find("-join found after the other arguments (\"x\")"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavrin

#pragma once

#include <string>
#include <variant>
#include <vector>

#include "options.h"
#include "tavrinClient/selection.h"

namespace tavrin::query {

// The -user value split at every ",": the pieces, untrimmed, empty ones
// included, in command-line order. Without -user it is one empty name.
using UserNames = std::vector<std::string>;

// The segments of a -group path, from the top level down.
struct GroupPath {
  std::vector<std::string> segments;
};

// -all: every user of the realm.
struct AllUsers {};

// -search TEXT: the users the server's own search finds for the text.
struct SearchText {
  std::string text;
};

// Which users a run reports: those named, those meeting a -where condition,
// the members of a group, every user, those a search finds, or the holders
// of a role (-role, with -client for a client's).
using Selector = std::variant<UserNames, Where, GroupPath, AllUsers, SearchText, RoleName>;

// Declares the options that choose the users besides -user, at most one of
// them with -user: each value is parsed once, as the options are, into
// selector.
void declare_selectors(OptionSet& options, Selector& selector);

// After a parse: the -user names, unless another selector was given; the
// -client of a -role.
void select_user_names(const OptionSet& options, Selector& selector);

// The -user value's names.
UserNames split_user_names(const std::string& value);

}  // namespace tavrin::query

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client_config.h"
#include "output.h"
#include "paths.h"

namespace tavrin {

class OptionSet;

// The shared first half of each tool's get_args: declares the options both
// tools have (-user, -endpoint, -realm, -version and -parallel) beside the tool's own,
// parses them, takes -endpoint, reads the client configuration file, then
// lets -realm override its realm. -1 means the run ends with the failure
// (status 0 after help or the version, 2 after an option error, 1 without
// configuration, with the cause set then).
int parse_options_and_config(OptionSet& options, int argc, char** argv,
                             const std::string& client_conf, ClientArgs& args, Failure& failure);

// At least two raw arguments after the program name; otherwise reports and gives -1 with err set.
int check_argument_count(int argc, std::string& err);

class Session;

// What sets the two tools' start-ups apart.
struct ToolTraits {
  // The name that causes and warnings on standard error begin with.
  std::string_view program;
  // The exit status of a failed login.
  int login_failure_status;
};

// A tool's start-up: the common part and the tool's own get_args.
template <typename ToolArgs>
struct ToolStart {
  ToolTraits traits;
  int (*get_args)(int, char**, const Paths&, ToolArgs&, Failure&);
};

// The first steps of a run, before its settings are read: protects the
// process, ignores SIGPIPE, opens the standard descriptors and names the program.
void begin_run(const ToolTraits& traits);

// The steps of a run after its settings are read: opens the log, loads the
// credentials, starts the run's HTTP client and logs in, forgetting the
// password right after. On 0 session is the run's and args.token is set;
// the session ends on the server when it goes away. -1 means the run ends with
// the failure.
int open_session(const ToolTraits& traits, const Paths& paths, ClientArgs& args,
                 std::optional<Session>& session, Failure& failure);

// The start-up both tools share: begin_run, the tool's get_args, then
// open_session. -1 means the run ends with the failure.
template <typename ToolArgs>
int start_run(const ToolStart<ToolArgs>& tool, int argc, char** argv, const Paths& paths,
              ToolArgs& args, std::optional<Session>& session, Failure& failure) {
  begin_run(tool.traits);
  if (tool.get_args(argc, argv, paths, args, failure) != 0) return -1;
  return open_session(tool.traits, paths, args, session, failure);
}

}  // namespace tavrin

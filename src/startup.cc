#include "startup.h"

#include <algorithm>
#include <charconv>
#include <csignal>

#include "credentials.h"
#include "options.h"
#include "process.h"
#include "tavrinClient/auth.h"
#include "tavrinClient/http.h"
#include "tavrinClient/limits.h"
#include "tavrinClient/session.h"

namespace tavrin {

namespace {

// Takes -parallel's value into parallel: a whole number from 1 to kMaxParallel.
OptionSet::Check parallel_check(size_t& parallel) {
  return [&parallel](const std::string& value) -> std::string {
    size_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > kMaxParallel) {
      return "give a number from 1 to " + std::to_string(kMaxParallel);
    }
    parallel = n;
    return "";
  };
}

}  // namespace

int parse_options_and_config(OptionSet& options, int argc, char** argv,
                             const std::string& client_conf, ClientArgs& args, Failure& failure) {
  // An empty name would look up, and set aside, every user of the realm.
  options.declare("user", "a <name> of the user", true);
  options.declare("endpoint", "an endpoint");
  // An empty realm would make a path the server refuses as not normalised.
  options.declare("realm", "a <realm> instead of the configuration file's", true);
  options.declare_flag("version", "print the version and exit");
  options.declare("parallel", "the most <requests> in flight at once, from 1 to 32", true,
                  parallel_check(args.parallel));
  OptionSet::Outcome outcome = options.parse(argc, argv);
  if (outcome != OptionSet::Outcome::Parsed) return failure.ends_with(option_exit_status(outcome));
  // The version needs no configuration: it is answered even where none is installed.
  if (options.flag("version")) {
    // A failed write turns the status into 1 at the end of the run.
    say_version();
    return failure.ends_with(0);
  }
  args.endpoint = options.value("endpoint");
  if (read_client_config(client_conf, args, failure.cause) != 0) return failure.ends_with(1);
  if (!options.value("realm").empty()) args.realm = options.value("realm");
  return 0;
}

int check_argument_count(int argc, std::string& err) {
  if (argc - 1 >= 2) return 0;
  say("You must pass arguments, please call -h or --help for help");
  log_line("Wrong arguments");
  err = "too few arguments: at least two are needed after the program name";
  return -1;
}

void begin_run(const ToolTraits& traits) {
  protect_process();
  // A reader that went away makes a write fail with EPIPE, reported as any
  // failed write, instead of ending the run before its log entries are written.
  std::signal(SIGPIPE, SIG_IGN);
  open_standard_fds();
  set_program_name(traits.program);
}

int open_session(const ToolTraits& traits, const Paths& paths, ClientArgs& args,
                 std::optional<Session>& session, Failure& failure) {
  if (set_logfile(paths.log_file, failure.cause) != 0) return failure.ends_with(1);
  // Held only for the login: afterwards nothing of it is needed.
  Creds creds;
  if (load_credentials(paths, creds, failure.cause) != 0) {
    return failure.ends_with(1);
  }
  HttpLimits limits = run_limits(paths);
  limits.parallel = std::max<size_t>(args.parallel, 1);
  session.emplace(limits, args, run_renewal_margin(paths));
  // A run that outlives its token and its refresh token logs in again: the
  // password is read afresh then, rather than held for the whole run.
  session->set_creds_source(
      [key = paths.key_file, file = paths.creds_file](Creds& again, std::string& err) {
        return load_stored_credentials(key, file, again, err);
      });
  int logged_in = make_authentication(*session, creds, failure.cause);
  creds.forget_password();
  if (logged_in != 0) return failure.ends_with(traits.login_failure_status);
  return 0;
}

}  // namespace tavrin

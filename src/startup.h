#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The files one tool reads and writes. The installed programs use the fixed
// paths under "/"; test builds put the same tree under another root.
struct Paths {
  std::string client_conf;
  std::string key_file;
  std::string creds_file;
  std::string log_file;
  // Test builds only: a file of shorter request limits; empty in the installed programs.
  std::string http_limits;
};

// The fixed paths of a tool, as literals so that each program carries exactly
// the paths it reads: root is "" for the installed programs.
#define TAVRIN_FIXED_PATHS(root, tool)                                              \
  ::tavrin::Paths {                                                                 \
    root "/etc/tavrin/tavrin-client.conf", TAVRIN_KEY_FILE(root),                   \
        TAVRIN_CREDS_FILE(root), root "/var/log/" tool "/info.log", ""              \
  }
// The two files that hold the stored credentials, shared by every program.
#define TAVRIN_KEY_FILE(root) root "/etc/omber/.keycloak.key"
#define TAVRIN_CREDS_FILE(root) root "/etc/omber/.keycloak.conf"

// The settings both tools share.
struct ClientArgs {
  std::string endpoint;
  std::string realm;
  std::string token;
};

// Makes the process non-dumpable (no core file or ptrace reading the password,
// token or key) and drops SSLKEYLOGFILE, with which the TLS library would write
// the session keys. Called first thing, before the HTTP client starts.
void protect_process();

// Runs a tool's main flow; a failed allocation anywhere ends the run with
// status 1 and "Error: out of memory" in the log and on standard error.
int run_guarded(int (*run)(int, char**, const Paths&), int argc, char** argv, const Paths& paths);

// The name that causes and warnings on standard error begin with.
void set_program_name(std::string_view name);

// The text with its control characters escaped, so that it stays one line:
// "\n", "\r", "\t", and "\xHH" for the other control characters; every
// other byte, a backslash included, stays as it is.
std::string escape_controls(std::string_view text);
// The same, appended to out.
void append_escaped(std::string& out, std::string_view text);

// Which output routine is for what:
//   log_line      a diagnostic: one log entry (on standard error until set_logfile)
//   say           an operator message: one line on standard output
//   say_raw       standard output as it is: a report block, a line without its line feed
//   report        one line both in the log and on standard output
//   report_cause  a failure's cause, once: "PROGRAM: cause" on standard error and in the log
//   warn          a warning line on standard error and, once the log is open, in the log
//   fail_run      ends a failed run: reports its cause and gives the exit status
//   finish_run    ends a run: a failed write to standard output turns success into 1

// Writes one log entry: "YYYY/MM/DD hh:mm:ss message" in local time, to
// standard error until set_logfile has opened the tool's log file. Control
// characters in the message are escaped; one final line feed ends the entry.
void log_line(std::string_view message);

// Prints an operator message on standard output followed by a line feed.
// A failed write is remembered for finish_run; -1 then.
int say(std::string_view line);
// Prints an operator message on standard output as it is.
int say_raw(std::string_view text);

// The pairs of operator message and log entry: logs text and prints it, with a
// line feed unless it already ends with one.
void report(std::string_view text);

// Reports the cause of a failure once: "PROGRAM: cause" on standard error, and
// the cause as a log entry after the fixed ones when the log is a file.
void report_cause(std::string_view cause);

// The run's exit status: a failed write to standard output turns a success
// into status 1, with its cause reported.
int finish_run(int status);

// Ends a failed run: reports the cause (when there is one) and gives finish_run(status).
int fail_run(int status, std::string_view cause);

// Why a run ends early: its exit status and the cause, reported once at the
// end (empty when the fixed lines already said everything).
struct Failure {
  int exit_status = 1;
  std::string cause;

  // Sets the exit status and gives -1, for "return failure.ends_with(2);".
  int ends_with(int status) {
    exit_status = status;
    return -1;
  }
};

// fail_run with the failure's exit status and cause.
int fail_run(const Failure& failure);

// Opens /dev/null in place of each of standard input, output and error that is
// closed, so that no file opened later takes their descriptors. -1 if it cannot.
int open_standard_fds();

// Gives the allocator's free pages back to the system, so that the memory of
// a large record let go is not held while the next answer arrives.
void give_back_free_memory();

// Writes a warning line on standard error and, once the log file is open, into the log.
void warn(std::string_view line);

// Opens the log file for appending (created 0666 before the umask) and sends
// every later entry there. Ends nothing itself: returns -1 after reporting,
// with the cause in err.
int set_logfile(const std::string& path, std::string& err);

// Sends log entries to standard error again and closes the log file.
void reset_log();

// The error text of a failed file operation, as "open PATH: no such file or directory".
std::string file_error(std::string_view operation, std::string_view path, int err);

// What a file read accepts: at most max_bytes, and a pipe besides a regular file when allowed.
struct FileLimits {
  size_t max_bytes;
  bool allow_pipe;
};
// The client configuration, the key file and the credentials file.
constexpr FileLimits kSmallFile{size_t{1} << 20, false};
// The update tool's input, which may also come through a pipe ("-filename /dev/stdin").
constexpr FileLimits kInputFile{size_t{64} << 20, true};

// Reads a whole file within limits, opened without blocking: a FIFO, a device
// or a directory is refused (a pipe is read when allowed), and so is a file
// larger than the cap. -1 with the cause in err ("open PATH: no such file or
// directory", "PATH: not a regular file but a FIFO", "PATH: larger than N bytes").
int read_whole_file(const std::string& path, const FileLimits& limits, std::string& content,
                    std::string& err);

// Reads the client configuration file into endpoint and realm and warns about
// ignored setting lines. A failed read is logged and gives -1 with err set;
// the caller ends the run.
int read_client_config(const std::string& path, ClientArgs& args, std::string& err);

// Applies the settings of the configuration text to endpoint and realm. Each
// line ignored for its "#" that looks like a setting adds a warning naming its number.
void apply_client_config(std::string_view content, ClientArgs& args,
                         std::vector<std::string>* warnings = nullptr);

class OptionSet;

// The shared first half of each tool's get_args: declares the options both
// tools have (-user and -endpoint) beside the tool's own, parses them, takes -endpoint, then reads the client configuration file. -1 means the run
// ends with the failure (status 0 after help, 2 after an option error, 1
// without configuration, with the cause set then).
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
// process, opens the standard descriptors and names the program.
void begin_run(const ToolTraits& traits);

// The steps of a run after its settings are read: opens the log, loads the
// credentials, starts the run's HTTP client and logs in, forgetting the
// password right after. On 0 session is the run's and args.token is set;
// -1 means the run ends with the failure.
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

#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The files one tool reads and writes. The installed programs use the fixed
// paths under "/"; test builds put the same tree under another root.
struct Paths {
  std::string client_conf;
  std::string key_file;
  std::string creds_file;
  std::string log_file;
};

// The fixed paths of a tool, as literals so that each program carries exactly
// the paths it reads: root is "" for the installed programs.
#define TAVRIN_FIXED_PATHS(root, tool)                                              \
  ::tavrin::Paths {                                                                 \
    root "/etc/tavrin/tavrin-client.conf", TAVRIN_KEY_FILE(root),                   \
        TAVRIN_CREDS_FILE(root), root "/var/log/" tool "/info.log"                  \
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

// Writes one log entry: "YYYY/MM/DD hh:mm:ss message" in local time, to
// standard error until set_logfile has opened the tool's log file.
void log_line(std::string_view message);

// Reports the cause of a failure: one log entry, and on standard error too
// once the log file is open.
void log_cause(std::string_view cause);

// Prints an operator message on standard output followed by a line feed.
void say(std::string_view line);
// Prints an operator message on standard output as it is.
void say_raw(std::string_view text);

// Writes a warning line on standard error and, once the log file is open, into the log.
void warn(std::string_view line);

// Opens the log file for appending (created 0666 before the umask) and sends
// every later entry there. Ends nothing itself: returns -1 after reporting.
int set_logfile(const std::string& path);

// Sends log entries to standard error again and closes the log file.
void reset_log();

// The error text of a failed file operation, as "open PATH: no such file or directory".
std::string file_error(std::string_view operation, std::string_view path, int err);

// Reads a whole file; a failure is logged with the system's error text.
int read_whole_file(const std::string& path, std::string& content);

// Reads the client configuration file into endpoint and realm. A failed read
// is logged and gives -1; the caller ends the run.
int read_client_config(const std::string& path, ClientArgs& args);

// Applies the settings of the configuration text to endpoint and realm.
void apply_client_config(std::string_view content, ClientArgs& args);

class OptionSet;

// The shared first half of each tool's get_args: parses the declared options,
// takes -endpoint, then reads the client configuration file. -1 means the run
// ends with exit_status (0 after help, 2 after an option error, 1 without configuration).
int parse_options_and_config(OptionSet& options, int argc, char** argv,
                             const std::string& client_conf, ClientArgs& args, int& exit_status);

// At least two raw arguments after the program name; otherwise reports and gives -1.
int check_argument_count(int argc);

}  // namespace tavrin

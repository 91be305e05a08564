#pragma once

#include <new>
#include <string>
#include <string_view>

namespace tavrin {

// Reports the failed allocation that ended a run: "Error: out of memory" in the
// log, and on standard error under the program's name when the log is a file or
// dropped. Gives the exit status 1.
int out_of_memory();

// Runs a tool's main flow with the files it uses; a failed allocation anywhere
// ends the run with out_of_memory().
template <typename Files>
int run_guarded(int (*run)(int, char**, const Files&), int argc, char** argv, const Files& files) {
  try {
    return run(argc, argv, files);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

// The name that causes and warnings on standard error begin with.
void set_program_name(std::string_view name);

// Which output routine is for what (each escapes the control characters of
// what it writes but say_raw, whose callers escape their values):
//   log_line      a diagnostic: one log entry (on standard error until set_logfile)
//   say           an operator message: one line on standard output (standard error
//                 after send_messages_to_stderr)
//   say_raw       standard output as it is: a report block, a line without its line feed
//   report        one line both in the log and where say writes
//   report_cause  a failure's cause, once: "PROGRAM: cause" on standard error and in the log
//   warn          a warning line on standard error and, once the log is open, in the log
//   fail_run      ends a failed run: reports its cause and gives the exit status
//   finish_run    ends a run: a failed write to standard output turns success into 1

// Writes one log entry: "YYYY/MM/DD hh:mm:ss message" in local time, to
// standard error until set_logfile has opened the tool's log file. Control
// characters in the message are escaped; one final line feed ends the entry.
// -1 when the entry could not be written whole, with the cause in err (when
// given): "write PATH: no space left on device".
int log_line(std::string_view message, std::string* err = nullptr);

// Prints an operator message on standard output (standard error after
// send_messages_to_stderr) followed by a line feed, its control characters escaped.
// A failed write is remembered for finish_run; -1 then.
int say(std::string_view line);
// From now on say, report and the log file's opening failure write their
// operator messages to standard error, so that standard output carries the
// report alone (-format json: JSON lines only). Nothing else changes.
void send_messages_to_stderr();

// Prints an operator message on standard output as it is: a report block
// whose values are escaped already, or a line without its line feed.
int say_raw(std::string_view text);

// Prints the program's name (set_program_name) and the build's version, as
// "tavrin-query 0.1.0", on standard output; -1 after a failed write.
int say_version();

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

// Writes a warning line on standard error and, once the log file is open, into
// the log; control characters escaped in both.
void warn(std::string_view line);

// While one line of a batch is handled: the text that begins each operator
// message, log entry, warning and cause ("line 3 (alice): "); "" ends it.
void set_line_prefix(std::string prefix);

// Opens the log file for appending (created 0666 before the umask) and sends
// every later entry there. Ends nothing itself: returns -1 after reporting,
// with the cause in err.
int set_logfile(const std::string& path, std::string& err);

// Sends log entries to standard error again and closes the log file.
void reset_log();

// Drops every later log entry, for a run without a log of its own whose report
// on standard output already carries each cause (tavrin-seal -check).
void discard_log();

}  // namespace tavrin

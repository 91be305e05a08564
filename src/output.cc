#include "output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "escape.h"
#include "file_read.h"
#include "tavrin_version.h"
#include "unique_fd.h"

namespace tavrin {

namespace {

// The open log file; invalid while entries go to standard error.
UniqueFd& log_fd() {
  static UniqueFd fd;
  return fd;
}

// The path of the open log file, for the cause of a failed write.
std::string& log_path() {
  static std::string path;
  return path;
}

// Set once a run has dropped its log entries.
bool& log_discarded() {
  static bool discarded = false;
  return discarded;
}

std::string& program_name() {
  static std::string name = "tavrin";
  return name;
}

// What begins every line written while a batch handles one of its lines.
std::string& line_prefix() {
  static std::string prefix;
  return prefix;
}

// Set when operator messages go to standard error (send_messages_to_stderr).
bool& messages_to_stderr() {
  static bool to_stderr = false;
  return to_stderr;
}

// The errno of the first failed write to standard output; 0 while none failed.
int& stdout_errno() {
  static int err = 0;
  return err;
}

// Writes all of data; the errno of a failed write, 0 when all was written.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    if (stdout_errno() == 0) stdout_errno() = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    return -1;
  }
  return 0;
}

// Writes an operator message where the run sends them; -1 after a failed write to standard
// output. On standard error a message always ends its line, so that no cause is run into it.
int write_message(std::string_view text) {
  if (!messages_to_stderr()) return write_stdout(text);
  std::fflush(stderr);
  write_all(STDERR_FILENO, text);
  if (!text.empty() && text.back() != '\n') write_all(STDERR_FILENO, "\n");
  return 0;
}

void write_stderr_line(std::string_view text) {
  std::string line = program_name();
  line += ": ";
  line += escape_controls(line_prefix());
  line += escape_controls(text);
  line += "\n";
  write_all(STDERR_FILENO, line);
}

}  // namespace

void set_program_name(std::string_view name) { program_name() = name; }

void set_line_prefix(std::string prefix) { line_prefix() = std::move(prefix); }

int out_of_memory() {
  log_line("Error: out of memory");
  // Standard error has the entry already only while it is the log.
  if (log_fd().valid() || log_discarded()) write_stderr_line("Error: out of memory");
  return 1;
}

int log_line(std::string_view message, std::string* err) {
  if (log_discarded()) return 0;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string entry(stamp);
  entry += escape_controls(line_prefix());
  entry += escape_controls(message);
  entry.push_back('\n');
  const bool file = log_fd().valid();
  int failed = write_all(file ? log_fd().get() : STDERR_FILENO, entry);
  if (failed == 0) return 0;
  if (err != nullptr) *err = file_error("write", file ? log_path() : "standard error", failed);
  return -1;
}

int say(std::string_view line) {
  std::string text = escape_controls(line_prefix());
  text += escape_controls(line);
  text.push_back('\n');
  return write_message(text);
}

void send_messages_to_stderr() { messages_to_stderr() = true; }

int say_raw(std::string_view text) { return write_stdout(text); }

int say_version() {
  std::string line = program_name();
  line += ' ';
  line += kVersion;
  return say(line);
}

void report(std::string_view text) {
  log_line(text);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  say(text);
}

void report_cause(std::string_view cause) {
  write_stderr_line(cause);
  // Before the log file is open the log is standard error, which has the line already.
  if (log_fd().valid()) log_line(cause);
}

int finish_run(int status) {
  if (stdout_errno() == 0) return status;
  report_cause(file_error("write", "standard output", stdout_errno()));
  return status == 0 ? 1 : status;
}

int fail_run(int status, std::string_view cause) {
  if (!cause.empty()) report_cause(cause);
  return finish_run(status);
}

int fail_run(const Failure& failure) { return fail_run(failure.exit_status, failure.cause); }

int set_logfile(const std::string& path, std::string& err) {
  // Appending keeps earlier runs' entries whole; each run's entries follow them.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::string cause = file_error("open", path, errno);
    std::string message = "Error opening file: " + cause;
    log_line(message);
    write_message(escape_controls(message));
    err = "cannot open the log file: " + cause;
    return -1;
  }
  log_fd().reset(fd);
  log_path() = path;
  return 0;
}

void reset_log() {
  log_fd().reset();
  log_path().clear();
  log_discarded() = false;
}

void discard_log() { log_discarded() = true; }

void warn(std::string_view line) {
  std::string text = escape_controls(line_prefix());
  text += escape_controls(line);
  text.push_back('\n');
  std::fflush(stderr);
  write_all(STDERR_FILENO, text);
  if (log_fd().valid()) log_line(line);
}

}  // namespace tavrin

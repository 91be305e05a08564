#include "startup.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <new>
#include <fstream>
#include <sstream>
#include <vector>

#include <openssl/crypto.h>

#include "options.h"
#include "tavrinClient/client.h"
#include "unicode.h"
#include "unique_fd.h"
#include "word_scan.h"

namespace tavrin {

namespace {

// The open log file; invalid while entries go to standard error.
UniqueFd& log_fd() {
  static UniqueFd fd;
  return fd;
}

std::string& program_name() {
  static std::string name = "tavrin";
  return name;
}

// The errno of the first failed write to standard output; 0 while none failed.
int& stdout_errno() {
  static int err = 0;
  return err;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

int write_stdout(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    if (stdout_errno() == 0) stdout_errno() = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    return -1;
  }
  return 0;
}

void write_stderr_line(std::string_view text) {
  write_all(STDERR_FILENO, program_name() + ": " + escape_controls(text) + "\n");
}

// The text between the first and the second "=", without any white space;
// false when the line has no "=".
bool setting_value(std::string_view line, std::string& value) {
  size_t first = line.find('=');
  if (first == std::string_view::npos) return false;
  std::string_view rest = line.substr(first + 1);
  rest = rest.substr(0, rest.find('='));
  value.clear();
  // Unicode's white space too (no-break space, em space, next line...); a byte
  // that is not UTF-8 is kept as it is.
  for (size_t i = 0; i < rest.size();) {
    char32_t c = 0;
    size_t len = decode_utf8(rest, i, c);
    if (len == 0) {
      value.push_back(rest[i++]);
      continue;
    }
    if (!is_unicode_space(c)) value.append(rest.substr(i, len));
    i += len;
  }
  return true;
}

}  // namespace

void set_program_name(std::string_view name) { program_name() = name; }

void protect_process() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::unsetenv("SSLKEYLOGFILE");
}

int run_guarded(int (*run)(int, char**, const Paths&), int argc, char** argv, const Paths& paths) {
  try {
    return run(argc, argv, paths);
  } catch (const std::bad_alloc&) {
    log_line("Error: out of memory");
    if (log_fd().valid()) write_stderr_line("Error: out of memory");
    return 1;
  }
}

void append_escaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain bytes are passed over eight at a time.
    while (text.size() - i >= 8) {
      uint64_t word = load_word(text.data() + i);
      uint64_t found = bytes_below(word, 0x20) | bytes_equal(word, 0x7f);
      if (found != 0) {
        i += first_found(found);
        break;
      }
      i += 8;
    }
    if (i >= text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

void log_line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  std::string entry(stamp);
  entry += escape_controls(message);
  entry.push_back('\n');
  int fd = log_fd().valid() ? log_fd().get() : STDERR_FILENO;
  write_all(fd, entry);
}

int say(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  return write_stdout(text);
}

int say_raw(std::string_view text) { return write_stdout(text); }

void report(std::string_view text) {
  log_line(text);
  if (!text.empty() && text.back() == '\n') {
    say_raw(text);
  } else {
    say(text);
  }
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

void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

int open_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return -1;
    if (opened != fd) {
      // A lower descriptor was free after all; this one is not needed.
      ::close(opened);
      return -1;
    }
  }
  return 0;
}

std::string file_error(std::string_view operation, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return std::string(operation) + " " + std::string(path) + ": " + text;
}

int set_logfile(const std::string& path, std::string& err) {
  // Appending keeps earlier runs' entries whole; each run's entries follow them.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::string cause = file_error("open", path, errno);
    std::string message = "Error opening file: " + cause;
    log_line(message);
    say_raw(message);
    err = "cannot open the log file: " + cause;
    return -1;
  }
  log_fd().reset(fd);
  return 0;
}

void reset_log() { log_fd().reset(); }

void warn(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fflush(stderr);
  write_all(STDERR_FILENO, text);
  if (log_fd().valid()) log_line(line);
}

void apply_client_config(std::string_view content, ClientArgs& args,
                         std::vector<std::string>* warnings) {
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  size_t start = 0;
  for (size_t number = 1; start <= content.size(); ++number) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.find('#') != std::string_view::npos) {
      bool setting = line.find('=') != std::string_view::npos &&
                     (line.find("endpoint") != std::string_view::npos ||
                      line.find("realm") != std::string_view::npos);
      if (setting && warnings != nullptr) {
        warnings->push_back("line " + std::to_string(number) +
                            " holds \"#\" and is ignored whole; put the comment on a line of "
                            "its own");
      }
      continue;
    }
    std::string value;
    // A line without "=" carries no value and is skipped.
    if (!setting_value(line, value)) continue;
    if (line.find("endpoint") != std::string_view::npos && args.endpoint.empty()) {
      args.endpoint = value;
    }
    if (line.find("realm") != std::string_view::npos) args.realm = value;
  }
  if (args.realm.empty()) args.realm = "master";
}

int read_whole_file(const std::string& path, const FileLimits& limits, std::string& content,
                    std::string& err) {
  content.clear();
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    err = file_error("open", path, errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    err = file_error("stat", path, errno);
    return -1;
  }
  bool pipe = S_ISFIFO(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(pipe && limits.allow_pipe)) {
    const char* kind = S_ISDIR(st.st_mode) ? "a directory"
                       : pipe              ? "a FIFO"
                                           : "a device or other special file";
    err = path + ": not a regular file but " + kind;
    return -1;
  }
  std::string too_large = path + ": larger than " + std::to_string(limits.max_bytes) + " bytes";
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limits.max_bytes) {
    err = too_large;
    return -1;
  }
  // A pipe is read as it comes, waiting for its writer.
  if (pipe) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (S_ISREG(st.st_mode)) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[8192];
  int status = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = file_error("read", path, errno);
      status = -1;
      break;
    }
    if (n == 0) break;
    // A file that grows while read, or a pipe, stops at the cap as well.
    if (static_cast<size_t>(n) > limits.max_bytes - content.size()) {
      err = too_large;
      status = -1;
      break;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  // The buffer may have held a key or a sealed password.
  OPENSSL_cleanse(buffer, sizeof buffer);
  return status;
}

int read_client_config(const std::string& path, ClientArgs& args, std::string& err) {
  std::string content;
  if (read_whole_file(path, kSmallFile, content, err) != 0) {
    log_line(err);
    err = "cannot read the client configuration: " + err;
    return -1;
  }
  std::vector<std::string> warnings;
  apply_client_config(content, args, &warnings);
  for (const std::string& w : warnings) {
    std::string line = "Warning: " + path;
    line += ": ";
    line += w;
    warn(line);
  }
  return 0;
}

int parse_options_and_config(OptionSet& options, int argc, char** argv,
                             const std::string& client_conf, ClientArgs& args, Failure& failure) {
  // An empty name would look up, and set aside, every user of the realm.
  options.declare("user", "a <name> of the user", true);
  options.declare("endpoint", "an endpoint");
  OptionSet::Outcome outcome = options.parse(argc, argv);
  if (outcome != OptionSet::Outcome::Parsed) return failure.ends_with(option_exit_status(outcome));
  args.endpoint = options.value("endpoint");
  if (read_client_config(client_conf, args, failure.cause) != 0) return failure.ends_with(1);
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
  session.emplace(run_limits(paths), args);
  int logged_in = make_authentication(*session, creds, failure.cause);
  creds.forget_password();
  if (logged_in != 0) return failure.ends_with(traits.login_failure_status);
  return 0;
}

}  // namespace tavrin

#include "startup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "options.h"
#include "unique_fd.h"

namespace tavrin {

namespace {

// The open log file; invalid while entries go to standard error.
UniqueFd& log_fd() {
  static UniqueFd fd;
  return fd;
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

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text between the first and the second "=", without any white space;
// false when the line has no "=".
bool setting_value(std::string_view line, std::string& value) {
  size_t first = line.find('=');
  if (first == std::string_view::npos) return false;
  std::string_view rest = line.substr(first + 1);
  rest = rest.substr(0, rest.find('='));
  value.clear();
  for (char c : rest) {
    if (!is_space(c)) value.push_back(c);
  }
  return true;
}

}  // namespace

void log_line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string entry(stamp);
  entry.append(message);
  if (entry.back() != '\n') entry.push_back('\n');
  int fd = log_fd().valid() ? log_fd().get() : STDERR_FILENO;
  write_all(fd, entry);
}

void log_cause(std::string_view cause) {
  if (cause.empty()) return;
  log_line(cause);
  if (log_fd().valid()) {
    std::string line(cause);
    line.push_back('\n');
    write_all(STDERR_FILENO, line);
  }
}

void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void say_raw(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string file_error(std::string_view operation, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return std::string(operation) + " " + std::string(path) + ": " + text;
}

int set_logfile(const std::string& path) {
  // Appending keeps earlier runs' entries whole; each run's entries follow them.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::string message = "Error opening file: " + file_error("open", path, errno);
    log_line(message);
    say_raw(message);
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

void apply_client_config(std::string_view content, ClientArgs& args) {
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.find('#') != std::string_view::npos) continue;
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

int read_whole_file(const std::string& path, std::string& content) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    log_line(file_error("open", path, errno));
    return -1;
  }
  content.clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_line(file_error("read", path, errno));
      return -1;
    }
    if (n == 0) return 0;
    content.append(buffer, static_cast<size_t>(n));
  }
}

int read_client_config(const std::string& path, ClientArgs& args) {
  std::string content;
  if (read_whole_file(path, content) != 0) return -1;
  apply_client_config(content, args);
  return 0;
}

int parse_options_and_config(OptionSet& options, int argc, char** argv,
                             const std::string& client_conf, ClientArgs& args, int& exit_status) {
  OptionSet::Outcome outcome = options.parse(argc, argv);
  if (outcome != OptionSet::Outcome::Parsed) {
    exit_status = option_exit_status(outcome);
    return -1;
  }
  args.endpoint = options.value("endpoint");
  if (read_client_config(client_conf, args) != 0) {
    exit_status = 1;
    return -1;
  }
  return 0;
}

int check_argument_count(int argc) {
  if (argc - 1 >= 2) return 0;
  say("You must pass arguments, please call -h or --help for help");
  log_line("Wrong arguments");
  return -1;
}

}  // namespace tavrin

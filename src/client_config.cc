#include "client_config.h"

#include "file_read.h"
#include "output.h"
#include "unicode.h"

namespace tavrin {

namespace {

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

void apply_client_config(std::string_view content, ClientArgs& args,
                         std::vector<std::string>* warnings, ConfigSources* sources) {
  ConfigSources found;
  if (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  size_t start = 0;
  for (size_t number = 1; start <= content.size(); ++number) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.find('#') != std::string_view::npos) {
      // A comment line, a commented-out setting among them, is ignored without a word.
      size_t first = line.find_first_not_of(" \t\r\f\v");
      bool comment = first != std::string_view::npos && line[first] == '#';
      bool setting = !comment && line.find('=') != std::string_view::npos &&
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
      if (!value.empty()) found.endpoint_line = number;
    }
    if (line.find("realm") != std::string_view::npos) {
      args.realm = value;
      found.realm_line = value.empty() ? 0 : number;
    }
  }
  if (args.realm.empty()) args.realm = "master";
  if (sources != nullptr) *sources = found;
}

int read_client_config(const std::string& path, ClientArgs& args, std::string& err,
                       ConfigSources* sources, std::vector<std::string>* warnings) {
  std::string content;
  if (read_whole_file(path, kSmallFile, content, err) != 0) {
    log_line(err);
    err = "cannot read the client configuration: " + err;
    return -1;
  }
  std::vector<std::string> found;
  apply_client_config(content, args, &found, sources);
  if (warnings != nullptr) {
    *warnings = std::move(found);
    return 0;
  }
  for (const std::string& w : found) {
    std::string line = "Warning: " + path;
    line += ": ";
    line += w;
    warn(line);
  }
  return 0;
}

}  // namespace tavrin

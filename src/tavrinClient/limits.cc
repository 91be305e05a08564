#include "tavrinClient/limits.h"

#include <charconv>

#include "file_read.h"

namespace tavrin {

int read_http_limits(const std::string& path, HttpLimits& limits) {
  std::string text, err;
  if (read_whole_file(path, kSmallFile, text, err) != 0) return -1;
  long values[4] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (long& value : values) {
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\t')) ++at;
    auto [next, ec] = std::from_chars(at, end, value);
    if (ec != std::errc() || value <= 0) return -1;
    at = next;
  }
  limits = HttpLimits{values[0], values[1], values[2], values[3]};
  return 0;
}

HttpLimits run_limits(const Paths& paths) {
  HttpLimits limits;
  if (!paths.http_limits.empty()) read_http_limits(paths.http_limits, limits);
  return limits;
}

}  // namespace tavrin

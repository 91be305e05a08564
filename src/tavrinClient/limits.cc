/*
 * Reads optional HTTP limits and a renewal margin from small files named in Paths. When a path is
 * empty or its file cannot be read or parsed, the default is used instead.
 */
#include "tavrinClient/limits.h"

#include <charconv>

#include "file_read.h"
#include "tavrinClient/session.h"

namespace tavrin {

int read_http_limits(const std::string& path, HttpLimits& limits) {
  std::string text, err;
  if (read_whole_file(path, kSmallFile, text, err) != 0) return -1;
  // Six positive whole numbers separated by spaces, tabs or newlines; the last two may be left
  // out, so a file of "10 1024 30 300" sets only the first four limits.
  long values[6] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  size_t count = 0;
  for (long& value : values) {
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\t')) ++at;
    // The loop may stop early only after exactly four numbers; a file of five numbers fails at the
    // sixth read.
    if (count == 4 && at == end) break;
    auto [next, ec] = std::from_chars(at, end, value);
    // Zero or a negative value rejects the whole file.
    if (ec != std::errc() || value <= 0) return -1;
    at = next;
    ++count;
  }
  HttpLimits read;
  read.connect_seconds = values[0];
  read.low_speed_bytes = values[1];
  read.low_speed_seconds = values[2];
  read.total_seconds = values[3];
  if (count == 6) {
    read.listed_records = static_cast<size_t>(values[4]);
    read.kept_bytes = static_cast<size_t>(values[5]);
  }
  // Assigned only on success, so a failure leaves the caller's limits as they were.
  limits = read;
  return 0;
}

HttpLimits run_limits(const Paths& paths) {
  HttpLimits limits;
  if (!paths.http_limits.empty()) read_http_limits(paths.http_limits, limits);
  return limits;
}

std::chrono::milliseconds run_renewal_margin(const Paths& paths) {
  std::string text, err;
  long milliseconds = 0;
  // Zero is accepted; a negative margin or one that does not parse falls back to the session's
  // default.
  if (paths.renewal_margin.empty() ||
      read_whole_file(paths.renewal_margin, kSmallFile, text, err) != 0 ||
      std::from_chars(text.data(), text.data() + text.size(), milliseconds).ec != std::errc() ||
      milliseconds < 0) {
    return Session::kRenewalMargin;
  }
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace tavrin

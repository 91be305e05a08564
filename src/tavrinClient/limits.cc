#include <cstdio>
#include <memory>

#include "tavrinClient/client.h"

namespace tavrin {

int read_http_limits(const std::string& path, HttpLimits& limits) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return -1;
  std::unique_ptr<FILE, int (*)(FILE*)> owned(file, std::fclose);
  HttpLimits read;
  if (std::fscanf(file, "%ld %ld %ld %ld", &read.connect_seconds, &read.low_speed_bytes,
                  &read.low_speed_seconds, &read.total_seconds) != 4) {
    return -1;
  }
  limits = read;
  return 0;
}

HttpLimits run_limits(const Paths& paths) {
  HttpLimits limits;
  if (!paths.http_limits.empty()) read_http_limits(paths.http_limits, limits);
  return limits;
}

}  // namespace tavrin

#pragma once

#include <chrono>
#include <string>

#include "paths.h"
#include "tavrinClient/http.h"

namespace tavrin {

// Reads limits written as four numbers: connect seconds, low-speed bytes per
// second, low-speed seconds and total seconds, and optionally two more: the
// records a listing may hold and the bytes kept of them. Only test builds
// call it, so that a silent or endless server is given up in seconds. -1 when
// the file gives none.
int read_http_limits(const std::string& path, HttpLimits& limits);

// The request limits of a run: the defaults, or in a test build those of its limits file.
HttpLimits run_limits(const Paths& paths);

// The token renewal margin of a run: Session::kRenewalMargin, or in a test build
// the milliseconds its margin file gives, so that a test sees a renewal without
// waiting out the whole margin.
std::chrono::milliseconds run_renewal_margin(const Paths& paths);

}  // namespace tavrin

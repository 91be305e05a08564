#pragma once

#include <string>

#include "tavrinClient/http.h"

namespace tavrin {

// The issuer of the last certificate of the chain that the TLS server at url
// presents: the CA a failed verification lacks. Read on a connection of its
// own that checks nothing and sends no request over it. -1 with err set when
// no certificate could be read.
int presented_issuer(const std::string& url, const HttpLimits& limits, std::string& issuer,
                     std::string& err);

}  // namespace tavrin

#pragma once

#include <string>

#include "tavrinClient/http.h"
#include "tavrinClient/session.h"

namespace tavrin {

// Sends the update request: a PUT of body with the session's bearer token, redirected
// only to the same origin and path. Only 204 counts as applied; any other status is
// logged and printed, and err gets the cause.
// The body is written while it is sent.
int PutData(Session& session, const std::string& url, BodySource& body, std::string& err);

}  // namespace tavrin

#pragma once

#include <string>

#include "credentials.h"
#include "tavrinClient/session.h"

namespace tavrin {

// Logs in with the stored credentials and keeps the access token in the run's settings.
int make_authentication(Session& session, const Creds& creds, std::string& err);

}  // namespace tavrin

#pragma once

// The server client shared by both tools: the token login, authorised reads,
// the user lookup, the group reads and the update request.

#include "tavrinClient/auth.h"
#include "tavrinClient/encode.h"
#include "tavrinClient/lifecycle.h"
#include "tavrinClient/limits.h"
#include "tavrinClient/reads.h"
#include "tavrinClient/records.h"
#include "tavrinClient/session.h"
#include "tavrinClient/update.h"

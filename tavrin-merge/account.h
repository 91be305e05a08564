#pragma once

#include <string>

#include "output.h"
#include "tavrin-merge/merge.h"
#include "tavrinClient/records.h"

namespace tavrin::merge {

// The new user's record: the input's fields and attributes when there is one
// (the attributes in the server's form), the name, and enabled unless the
// input sets it false. -1 with err set when the input names another user.
int new_user_record(const std::string& user, update::UserData* input, update::UserData& record,
                    std::string& err);

// Creates the user of that name, which no user has, from new_user_record's
// record: sent, logged, found by its name for its ID and read back. With a
// dry run, the lines that show the creation instead, and id stays empty.
// created tells whether the server made the user; on -1 the failure holds the
// cause, and the operator message is printed when the creation itself failed.
int create_user(MergeRun& run, const std::string& user, update::UserData* input, std::string& id,
                bool& created, Failure& failure);

// Deletes the user, which must be disabled already (the lookup finds disabled
// users for it): refused before anything is sent when it is enabled, else
// sent, logged and read back, or with a dry run shown.
int delete_user(MergeRun& run, const std::string& user, MergeOutcome& outcome, Failure& failure);

}  // namespace tavrin::merge

#pragma once

#include <string>
#include <vector>

namespace tavrin {

// The directory part of a path ("." when there is none).
std::string directory_of(const std::string& path);

// The owner of a file the run trusts must be the user running it or root, or that
// owner could replace what the run reads. "" when it is (or when the path cannot be
// examined), otherwise "PATH is owned by NAME, run: chown RUNNER PATH".
std::string foreign_owner(const std::string& path);

// Warns (standard error and log) about the key file, the credentials file or their
// directory owned by another user.
void warn_about_foreign_owners(const std::string& key_path, const std::string& creds_path);

// What is wrong with the client configuration, which decides where the password is
// sent: writable by group or others, or owned by another user. Each names its fix.
std::vector<std::string> client_config_problems(const std::string& path);

// Warns (standard error and log) about each of the client configuration's problems.
void warn_about_client_config(const std::string& path);

// Refuses a directory to write secrets into: a symbolic link, or one that another user
// owns or that group or others may write. A missing directory passes. -1 with the cause
// and its fix in err.
int check_private_directory(const std::string& dir, std::string& err);

}  // namespace tavrin

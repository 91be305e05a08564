/*
 * Checks who owns the key file, the credentials file, the client configuration and the directories
 * that hold secrets, and whether group or others may write them. Each problem comes back as text
 * that ends with the command to fix it. The warn_ functions print these texts, while
 * check_private_directory refuses the directory. The owner is accepted only when it is the
 * effective user or root.
 */
#include "file_safety.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace tavrin {

namespace {

// A uid without a password entry is shown as its number.
std::string user_name(uid_t uid) {
  const struct passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : std::to_string(uid);
}

std::string owner_problem(const std::string& path, const struct stat& st) {
  // The empty string means the owner is accepted.
  if (st.st_uid == ::geteuid() || st.st_uid == 0) return "";
  return path + " is owned by " + user_name(st.st_uid) + ", run: chown " + user_name(::geteuid()) +
         " " + path;
}

bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

}  // namespace

// "/etc/x" gives "/etc", "/x" gives "/", and "x" gives "."; "a/" gives "a".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string foreign_owner(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return owner_problem(path, st);
}

void warn_about_foreign_owners(const std::string& key_path, const std::string& creds_path) {
  // Only the key file's directory is checked, not the directory of the credentials file.
  for (const std::string& path : {key_path, creds_path, directory_of(key_path)}) {
    std::string owner = foreign_owner(path);
    if (!owner.empty()) warn("Warning: " + owner);
  }
}

std::vector<std::string> client_config_problems(const std::string& path) {
  std::vector<std::string> problems;
  struct stat st {};
  // A path that stat cannot examine, a missing file included, has no problems; stat follows
  // symbolic links.
  if (::stat(path.c_str(), &st) != 0) return problems;
  if (writable_by_others(st)) {
    problems.push_back(path + " is writable by group or others, run: chmod go-w " + path);
  }
  std::string owner = owner_problem(path, st);
  if (!owner.empty()) problems.push_back(owner);
  return problems;
}

void warn_about_client_config(const std::string& path) {
  for (const std::string& problem : client_config_problems(path)) warn("Warning: " + problem);
}

int check_private_directory(const std::string& dir, std::string& err) {
  struct stat st {};
  // lstat sees a link itself instead of what it points to. A missing directory passes.
  if (::lstat(dir.c_str(), &st) != 0) return 0;
  if (S_ISLNK(st.st_mode)) {
    err = dir +
          " is a symbolic link, not a directory of its own; replace it with one (mkdir -m 700 " +
          dir + ")";
    return -1;
  }
  // A path that exists but is not a directory is not refused here.
  if (!S_ISDIR(st.st_mode)) return 0;
  // The owner is checked before the mode, so err names at most one problem.
  err = owner_problem(dir, st);
  if (!err.empty()) return -1;
  if (writable_by_others(st)) {
    err = dir + " is writable by group or others, run: chmod 700 " + dir;
    return -1;
  }
  return 0;
}

}  // namespace tavrin

#pragma once

#include <string>

#include "output.h"

namespace tavrin::seal {

// The two files the tools read the stored credentials from, and the client
// configuration that says where they send the password.
struct Files {
  std::string key_file;
  std::string creds_file;
  std::string client_conf;
  // Test builds only: while this file exists the run waits between putting the key file
  // and the credentials file in place; empty in the installed program.
  std::string pause_file;
  // Test builds only: a file of shorter request limits for -check; empty in the installed program.
  std::string http_limits;
};

// The settings of one run.
struct Args {
  std::string user;
  // The client whose secret is sealed instead of a user's password, and the realm it logs in to.
  std::string client;
  std::string login_realm;
  bool force = false;
  bool keep_key = false;
  bool check = false;
  bool version = false;
  // The realm -check looks at instead of the client configuration's; empty without -realm.
  std::string realm;
};

// Parses the options. -1 means the run ends with the failure (status 0 after
// help, 2 after an error, whose text is on standard error already).
int get_args(int argc, char** argv, Args& args, Failure& failure);

// Refuses, before the password is asked for, a run that would replace a file without -force.
int check_replaceable(const Args& args, const Files& files, Failure& failure);

// Seals password for args.user (the secret of args.client) into the two files, reads
// them back as the tools do and reports the result in one line on standard output.
int seal_files(const Args& args, const Files& files, const std::string& password, Failure& failure);

// Reports on standard output what the tools would find in the two files and who else may
// read or change them or the client configuration, then what they would meet with the
// client configuration, at the login and in the realm (realm, when not empty, instead of
// the configuration's), changing nothing. 0 when nothing is wrong, otherwise 1.
int check_files(const Files& files, const std::string& realm = "");

// The whole run; gives the exit status. Each cause is one "Error: CAUSE" line on
// standard error: the program keeps no log.
int run(int argc, char** argv, const Files& files);

}  // namespace tavrin::seal

#pragma once

#include <string>

namespace tavrin {

// The files one tool reads and writes. The installed programs use the fixed
// paths under "/"; test builds put the same tree under another root.
struct Paths {
  std::string client_conf;
  std::string key_file;
  std::string creds_file;
  std::string log_file;
  // Test builds only: a file of shorter request limits; empty in the installed programs.
  std::string http_limits;
  // Test builds only: a file giving a shorter token renewal margin; empty in the installed
  // programs.
  std::string renewal_margin = {};
};

// The fixed paths of a tool, as literals so that each program carries exactly
// the paths it reads: root is "" for the installed programs.
#define TAVRIN_FIXED_PATHS(root, tool)                                                     \
  ::tavrin::Paths {                                                                        \
    root "/etc/tavrin/tavrin-client.conf", TAVRIN_KEY_FILE(root), TAVRIN_CREDS_FILE(root), \
        root "/var/log/" tool "/info.log", ""                                              \
  }
// The two files that hold the stored credentials, shared by every program.
#define TAVRIN_KEY_FILE(root) root "/etc/omber/.keycloak.key"
#define TAVRIN_CREDS_FILE(root) root "/etc/omber/.keycloak.conf"

}  // namespace tavrin

#pragma once

#include <map>
#include <string>
#include <vector>

#include "fernet.h"
#include "paths.h"

namespace tavrin {

// Reads a file line by line: a line ends at a line feed, a carriage return
// before it is dropped, the last line may lack its line feed. A line longer
// than 64 KiB with its line feed ends the reading silently; the lines before
// it count. Only a regular file of at most 1 MiB is read. -1 when the file
// cannot be read, with err holding the cause.
int read_lines(const std::string& path, std::vector<std::string>& lines, std::string& err);

// Reads the key file; its last line is the key text. An empty file gives "".
int get_key(const std::string& path, std::string& key, std::string& err);

// Decodes the key text into a key, reporting an unusable key file on standard
// output and in the log without showing the key; err names the problem.
int open_key(const std::string& key_text, fernet::Key& key, std::string& err);

// The entries of the credentials file's lines: the name is the text before the
// first "=", the value all after it; a later name replaces an earlier one.
void parse_entries(const std::vector<std::string>& lines,
                   std::map<std::string, std::string>& entries);

// The command that seals the password of user again, for a cause that names the
// fix: "tavrin-seal -user NAME", with -force to replace files that are there; a
// name that the shell would split or expand is quoted.
std::string seal_command(const std::string& user, bool force);

// The same for a client's secret: "tavrin-seal -client ID", with "-login-realm REALM"
// unless the realm is master.
std::string seal_client_command(const std::string& client_id, const std::string& login_realm,
                                bool force);

// The command that seals again what the entries of a credentials file hold: the
// client's secret when they name a client, else the password of their user (ADMIN
// when they name none).
std::string reseal_command(const std::map<std::string, std::string>& entries, bool force);

// The realm a client logs in to when its credentials name none.
inline constexpr const char* kDefaultLoginRealm = "master";

// The stored administrator credentials: a user's name and password ("Username",
// "Password"), or a client's ID, secret and the realm it logs in to ("ClientId",
// "ClientSecret", "LoginRealm"); a "ClientId" entry makes the file a client's.
class Creds {
 public:
  // Reads the credentials file and decrypts its "Password" token (a client's
  // "ClientSecret") with key. 0 only when both the name and the secret are
  // non-empty; otherwise err says which: the file unreadable, no token entry, a
  // token the key does not open, or an empty name, secret or login realm.
  int get_creds(const std::string& path, const fernet::Key& key, std::string& err);

  // The two halves of get_creds, so that the file is read before the key is decoded:
  // reads the entries of the credentials file, reporting a file that cannot be read,
  int read_entries(const std::string& path, std::string& err);
  // then decrypts the token entry with key and takes the name.
  int open_password(const std::string& path, const fernet::Key& key, std::string& err);

  // Whether the file holds a client's secret rather than a user's password.
  bool is_client() const { return entries_.count("ClientId") != 0; }
  const std::string& get_username() const { return username_; }
  const std::string& get_passwd() const { return secret_; }
  const std::string& get_client_id() const { return client_id_; }
  const std::string& get_client_secret() const { return secret_; }
  // The realm the client logs in to: "LoginRealm", kDefaultLoginRealm without it.
  const std::string& get_login_realm() const { return login_realm_; }
  const std::map<std::string, std::string>& entries() const { return entries_; }
  // Wipes the password or secret and the sealed token once the login no longer needs them.
  void forget_password();

 private:
  std::map<std::string, std::string> entries_;
  std::string username_;
  std::string client_id_;
  std::string login_realm_;
  // The decrypted password, or the client's secret.
  std::string secret_;
};

// The start-up step of both tools: reads the key file and the credentials file
// into creds (the credentials file before the key text is decoded), telling the operator which file
// to put right when one fails, then warns about either file when group or others can read it, and
// about either file or their directory owned by another user. On -1 err has the cause.
int load_credentials(const std::string& key_path, const std::string& creds_path, Creds& creds,
                     std::string& err);

// load_credentials without the permission warnings.
int load_stored_credentials(const std::string& key_path, const std::string& creds_path,
                            Creds& creds, std::string& err);

// load_credentials of the tool's files, then a warning about a client configuration
// that others may change, since it decides where the password is sent.
int load_credentials(const Paths& paths, Creds& creds, std::string& err);

}  // namespace tavrin

/*
 * Loads the key file and the credentials file, decodes the Fernet key and opens the sealed
 * password or client secret, then builds shell commands that would reseal the credentials.
 * load_credentials calls load_stored_credentials, which runs get_key, Creds::read_entries,
 * open_key and Creds::open_password in that order, and then adds permission and ownership
 * warnings. Read buffers, lines and key text are wiped once used, and a missing file turns the
 * error into a hint with a tavrin-seal command.
 */
#include "credentials.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "file_read.h"
#include "file_safety.h"
#include "output.h"
#include "unique_fd.h"
#include "wipe.h"

namespace tavrin {

namespace {

// read_lines stops at the first line longer than this, newline included, and keeps the lines
// before it.
constexpr size_t kMaxLine = size_t{64} * 1024;

// A file holding a secret that group or others can read is named with its fix.
void warn_if_readable(const std::string& path) {
  struct stat st {};
  // A failed stat skips the warning without a word; only the group and other read bits count.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  warn("Warning: " + path + " is readable by group or others, run: chmod 600 " + path);
}

bool missing(const std::string& path) {
  struct stat st {};
  // Only ENOENT counts, so a permission error or a dangling symlink, which lstat still sees,
  // counts as present.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The command that seals again what the credentials file holds, read quietly for a hint.
std::string stored_reseal_command(const std::string& path, bool force) {
  std::vector<std::string> lines;
  std::string ignored;
  std::map<std::string, std::string> entries;
  // Read errors are ignored: with no entries, reseal_command falls back to the ADMIN user.
  if (read_lines(path, lines, ignored) == 0) parse_entries(lines, entries);
  for (std::string& line : lines) wipe(line);
  std::string command = reseal_command(entries, force);
  for (auto& [name, value] : entries) wipe(value);
  return command;
}

// A word as the shell takes it back: quoted when the shell would split or expand it.
std::string shell_word(const std::string& word) {
  // An empty word is never plain, so it comes out as two quotes; bytes from 0x80 up pass unquoted.
  bool plain = !word.empty();
  for (char ch : word) {
    auto c = static_cast<unsigned char>(ch);
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '@' || c == '+' || c >= 0x80;
    plain = plain && safe;
  }
  if (plain) return word;
  std::string quoted = "'";
  // Each quote closes, escapes and reopens, e.g. it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void add_line(std::string_view line, std::vector<std::string>& lines) {
  // One trailing carriage return is dropped, so CRLF files give the same lines as LF files.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  lines.emplace_back(line);
}

}  // namespace

std::string seal_command(const std::string& user, bool force) {
  return "tavrin-seal -user " + shell_word(user) + (force ? " -force" : "");
}

std::string seal_client_command(const std::string& client_id, const std::string& login_realm,
                                bool force) {
  std::string command = "tavrin-seal -client " + shell_word(client_id);
  // The realm is left out when it is empty or the default, so the command stays short.
  if (!login_realm.empty() && login_realm != kDefaultLoginRealm) {
    command += " -login-realm " + shell_word(login_realm);
  }
  return command + (force ? " -force" : "");
}

std::string reseal_command(const std::map<std::string, std::string>& entries, bool force) {
  auto client = entries.find("ClientId");
  // A non-empty ClientId wins; otherwise a missing or empty Username gives the ADMIN user.
  if (client != entries.end() && !client->second.empty()) {
    auto realm = entries.find("LoginRealm");
    return seal_client_command(client->second, realm == entries.end() ? "" : realm->second, force);
  }
  auto user = entries.find("Username");
  return seal_command(user == entries.end() || user->second.empty() ? "ADMIN" : user->second,
                      force);
}

int read_lines(const std::string& path, std::vector<std::string>& lines, std::string& err) {
  lines.clear();
  std::string content;
  if (read_whole_file(path, kSmallFile, content, err) != 0) {
    wipe(content);
    return -1;
  }
  std::string_view rest(content);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // length counts the newline: a 65536-byte line plus its newline gives 65537, which ends the
    // reading, and an unterminated last line of 65536 bytes ends it too; either way the call still
    // returns 0.
    size_t length = nl == std::string_view::npos ? rest.size() : nl + 1;
    if (length > kMaxLine || (nl == std::string_view::npos && length >= kMaxLine)) break;
    add_line(rest.substr(0, nl == std::string_view::npos ? rest.size() : nl), lines);
    rest.remove_prefix(length);
  }
  // The content may be a key or a sealed password.
  wipe(content);
  return 0;
}

int get_key(const std::string& path, std::string& key, std::string& err) {
  std::vector<std::string> lines;
  if (read_lines(path, lines, err) != 0) {
    log_line("Error opening key file");
    key.clear();
    return -1;
  }
  // The key is the last line; an empty file gives an empty key and still returns 0, leaving the
  // failure to open_key.
  key = lines.empty() ? std::string() : lines.back();
  for (std::string& line : lines) wipe(line);
  return 0;
}

int open_key(const std::string& key_text, fernet::Key& key, std::string& err) {
  std::string why;
  if (fernet::decode_key(key_text, key, why) == 0) return 0;
  report("Error: the key file holds no valid key (" + why + "), check the key file");
  err = "no valid key: " + why;
  return -1;
}

void parse_entries(const std::vector<std::string>& lines,
                   std::map<std::string, std::string>& entries) {
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    // A line without "=" holds no entry.
    if (eq == std::string::npos) continue;
    // A repeated name keeps its later value; the value is everything after the first "=", e.g.
    // a=b=c gives a -> b=c.
    entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

int Creds::get_creds(const std::string& path, const fernet::Key& key, std::string& err) {
  if (read_entries(path, err) != 0) return -1;
  return open_password(path, key, err);
}

int Creds::read_entries(const std::string& path, std::string& err) {
  std::vector<std::string> lines;
  if (read_lines(path, lines, err) != 0) {
    report("Error: opening conf file");
    err = "cannot read the credentials file: " + err;
    return -1;
  }
  parse_entries(lines, entries_);
  for (std::string& line : lines) wipe(line);
  return 0;
}

int Creds::open_password(const std::string& path, const fernet::Key& key, std::string& err) {
  const bool client = is_client();
  const std::string token_name = client ? "ClientSecret" : "Password";
  auto token = entries_.find(token_name);
  std::string plain;
  // A missing entry goes in as an empty token, so it fails the same way a bad token does.
  if (fernet::verify_and_decrypt(token == entries_.end() ? "" : token->second, {key}, 0,
                                 std::time(nullptr), plain) != 0) {
    report("Error: Password is wrong, check the cred file");
    err = path + (token == entries_.end()
                      ? ": no " + token_name + " entry"
                      : ": the " + token_name + " token does not open with this key");
    return -1;
  }
  // The secret is kept before the emptiness checks, so it stays set when one of them fails.
  secret_ = std::move(plain);
  std::string empty;
  if (client) {
    // operator[] adds an empty ClientId when none is present, which the check below reports as
    // empty.
    client_id_ = entries_["ClientId"];
    auto realm = entries_.find("LoginRealm");
    // An absent LoginRealm takes the default; one present but empty is refused below.
    login_realm_ = realm == entries_.end() ? kDefaultLoginRealm : realm->second;
    if (client_id_.empty()) {
      empty = ": the ClientId entry is empty";
    } else if (secret_.empty()) {
      empty = ": the client secret is empty";
    } else if (login_realm_.empty()) {
      empty = ": the LoginRealm entry is empty";
    }
  } else {
    auto user = entries_.find("Username");
    username_ = user == entries_.end() ? std::string() : user->second;
    if (user == entries_.end()) {
      empty = ": no Username entry";
    } else if (username_.empty()) {
      empty = ": the Username entry is empty";
    } else if (secret_.empty()) {
      empty = ": the password is empty";
    }
  }
  if (empty.empty()) return 0;
  report("Error: Username or password are empty, check the credentials");
  err = path + empty;
  return -1;
}

void Creds::forget_password() {
  wipe(secret_);
  for (auto& [name, value] : entries_) {
    // Only the sealed values are wiped; other entries keep their text.
    if (name == "Password" || name == "ClientSecret") wipe(value);
  }
}

int load_credentials(const std::string& key_path, const std::string& creds_path, Creds& creds,
                     std::string& err) {
  // The warnings run whatever the status, so permission and owner hints appear after a failed load
  // too.
  int status = load_stored_credentials(key_path, creds_path, creds, err);
  warn_if_readable(key_path);
  warn_if_readable(creds_path);
  warn_about_foreign_owners(key_path, creds_path);
  return status;
}

int load_stored_credentials(const std::string& key_path, const std::string& creds_path,
                            Creds& creds, std::string& err) {
  std::string key_text;
  if (get_key(key_path, key_text, err) != 0) {
    say("Please put the key file for Keycloak by calling sealmint");
    err = "cannot read the key file: " + err;
    if (missing(key_path)) {
      // -force is asked for only when the credentials file already exists.
      err += "; run: " + stored_reseal_command(creds_path, !missing(creds_path));
    }
    return -1;
  }
  // The credentials file is opened before the key is decoded: a missing file
  // is reported as such even when the key is bad too.
  if (creds.read_entries(creds_path, err) != 0) {
    wipe(key_text);
    say("Please put the right configuration file for Keycloak by calling sealmint");
    // -force is added only when the key file exists.
    if (missing(creds_path)) err += "; run: " + seal_command("ADMIN", !missing(key_path));
    return -1;
  }
  fernet::Key key;
  int opened = open_key(key_text, key, err);
  wipe(key_text);
  if (opened != 0) {
    err = key_path + ": " + err;
    return -1;
  }
  int got = creds.open_password(creds_path, key, err);
  // The decoded key is cleansed in place whether or not the password opened.
  OPENSSL_cleanse(&key, sizeof key);
  if (got != 0) {
    say("Please put the right configuration file for Keycloak by calling sealmint");
    return -1;
  }
  return 0;
}

int load_credentials(const Paths& paths, Creds& creds, std::string& err) {
  int status = load_credentials(paths.key_file, paths.creds_file, creds, err);
  warn_about_client_config(paths.client_conf);
  return status;
}

}  // namespace tavrin

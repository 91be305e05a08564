/*
 * Seals a user's password or a service account's secret into a key file and a credentials file, or
 * with -check reports on the existing ones without changing them. Sealing runs get_args,
 * check_replaceable, a private-directory check and a password prompt, then seal_files. seal_files
 * makes or reuses a Fernet key, encrypts the secret into a token and stages both files. It commits
 * the key first and the credentials second, putting the key back when the second commit fails. It
 * then reads both files back to confirm they give the same values. Secrets held in local strings
 * are wiped once used.
 */
#include "tavrin-seal/run.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "credentials.h"
#include "escape.h"
#include "fernet.h"
#include "file_safety.h"
#include "options.h"
#include "output.h"
#include "password_input.h"
#include "startup.h"
#include "tavrin-seal/secret_io.h"
#include "tavrin-seal/setup_check.h"
#include "wipe.h"

namespace tavrin::seal {

namespace {

// The credentials file's lines must stay within what the tools' line reader takes.
constexpr size_t kMaxLine = size_t{64} * 1024;

// Ends a failed run with its cause as one "Error: CAUSE" line on standard error.
int end_run(const Failure& failure) {
  // A failure without a cause ends with its status and prints no line.
  if (!failure.cause.empty()) warn("Error: " + failure.cause);
  return finish_run(failure.exit_status);
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link in a file's place counts as existing and
  // blocks sealing without -force.
  return ::lstat(path.c_str(), &st) == 0;
}

// What keeps an option's value from being a line of the credentials file, whose
// entry adds framing bytes; "" when nothing does.
std::string entry_complaint(const std::string& option, const std::string& value, size_t framing) {
  if (value.find_first_of("\r\n") != std::string::npos)
    return option + " must not hold a line break";
  // Callers pass sizeof of a literal, which counts its terminating NUL. "Username=\n" gives 11, so
  // a -user of 65525 bytes fits (65536) and one of 65526 is too long.
  if (value.size() + framing > kMaxLine) return option + " is too long";
  return "";
}

// A fresh key from the system's random source.
int new_key(fernet::Key& key, std::string& err) {
  unsigned char raw[32];
  if (random_bytes(raw, sizeof raw, err) != 0) return -1;
  // The first 16 random bytes become the signing key and the last 16 the encryption key. A random
  // failure returns before key is touched.
  std::copy(raw, raw + 16, key.signing.begin());
  std::copy(raw + 16, raw + 32, key.encryption.begin());
  // OPENSSL_cleanse is used because a plain memset of a buffer about to die may be dropped by the
  // compiler.
  OPENSSL_cleanse(raw, sizeof raw);
  return 0;
}

// The key already in the key file, read as the tools read it.
int kept_key(const std::string& path, fernet::Key& key, std::string& err) {
  std::vector<std::string> lines;
  if (read_lines(path, lines, err) != 0) {
    err += " (-keep-key needs the key file)";
    return -1;
  }
  std::string why;
  // The key is the file's last line; an empty file decodes "", which fails with a reason in why.
  int status = fernet::decode_key(lines.empty() ? "" : lines.back(), key, why);
  // The lines are wiped whether or not the key decoded.
  for (std::string& line : lines) wipe(line);
  if (status == 0) return 0;
  err = path + " holds no valid key (" + why + ")";
  return -1;
}

int sealed_token(const fernet::Key& key, const std::string& password, std::string& token,
                 std::string& err) {
  std::array<unsigned char, 16> iv{};
  // Each token gets a fresh 16-byte IV and the current time as its timestamp.
  if (random_bytes(iv.data(), iv.size(), err) != 0) return -1;
  return fernet::encrypt(key, password, std::time(nullptr), iv, token, err);
}

// Who besides the owner may use a path: "" when nobody.
std::string exposure(mode_t mode) {
  bool readable = (mode & (S_IRGRP | S_IROTH)) != 0;
  bool writable = (mode & (S_IWGRP | S_IWOTH)) != 0;
  if (readable && writable) return "readable and writable";
  if (readable) return "readable";
  if (writable) return "writable";
  return "";
}

void check_mode(const std::string& path, const char* fix, Report& report) {
  struct stat st {};
  // Unlike exists, stat follows links. A path that cannot be read adds neither an ok line nor a
  // problem.
  if (::stat(path.c_str(), &st) != 0) return;
  std::string who = exposure(st.st_mode);
  if (who.empty()) {
    report.ok(path + " is private to its owner");
  } else {
    // Example: fix "600" gives "... run: chmod 600 PATH".
    report.problem(path + " is " + who + " by group or others, run: chmod " + fix + " " + path, "");
  }
}

// Whoever owns a path besides the runner and root can replace what it holds.
void check_owner(const std::string& path, Report& report) {
  std::string owner = foreign_owner(path);
  if (!owner.empty()) report.problem(owner, "");
}

// Test builds: says it got here (PATH.reached) and waits while the pause file exists,
// at most a minute.
void wait_while_paused(const std::string& pause_file) {
  // Does nothing unless a pause file is configured and present; main sets one only in builds
  // defining TAVRIN_TEST_PAUSE.
  if (pause_file.empty() || !exists(pause_file)) return;
  std::ofstream(pause_file + ".reached").close();
  // 6000 rounds of 10 ms bound the wait at 60 seconds.
  for (int i = 0; i < 6000 && exists(pause_file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int get_args(int argc, char** argv, Args& args, Failure& failure) {
  OptionSet options(argc > 0 ? argv[0] : "tavrin-seal");
  options.declare("user", "the administrator's user <name> to seal the password of");
  options.declare("client", "the <client ID> of a service account to seal the secret of");
  options.declare("login-realm", "the <realm> the client logs in to (default master)", true);
  options.declare_flag("force", "replace existing files");
  options.declare_flag("keep-key", "seal with the key already in the key file");
  options.declare("realm", "the realm -check looks at instead of the client configuration's", true);
  options.declare_flag("check", "report on the existing files without changing them");
  options.declare_flag("version", "print the version and exit");
  OptionSet::Outcome outcome = options.parse(argc, argv);
  if (outcome != OptionSet::Outcome::Parsed) return failure.ends_with(option_exit_status(outcome));
  args.user = options.value("user");
  args.client = options.value("client");
  args.login_realm = options.value("login-realm");
  args.force = options.flag("force");
  args.keep_key = options.flag("keep-key");
  args.check = options.flag("check");
  args.realm = options.value("realm");
  args.version = options.flag("version");
  // The version is answered whatever else was asked.
  if (args.version) return 0;
  std::string complaint;
  // The first complaint found wins, so stray arguments are reported before any mix of options.
  if (!options.rest().empty()) {
    complaint = "unexpected argument: " + options.rest().front();
  } else if (args.check) {
    // -check only reads the files, so every sealing option is refused alongside it.
    if (!args.user.empty() || !args.client.empty() || !args.login_realm.empty() || args.force ||
        args.keep_key)
      complaint = "-check takes no other option";
  } else if (!args.realm.empty()) {
    complaint = "-realm goes with -check only";
  } else if (!args.user.empty() && !args.client.empty()) {
    complaint = "-user and -client exclude each other";
  } else if (!args.client.empty()) {
    // Only the name and realm are checked here; the secret's length is checked once it has been
    // sealed.
    complaint = entry_complaint("-client", args.client, sizeof "ClientId=\n");
    if (complaint.empty() && !args.login_realm.empty())
      complaint = entry_complaint("-login-realm", args.login_realm, sizeof "LoginRealm=\n");
  } else if (!args.login_realm.empty()) {
    complaint = "-login-realm goes with -client only";
  } else if (args.user.empty()) {
    complaint = "-user or -client is required";
  } else {
    complaint = entry_complaint("-user", args.user, sizeof "Username=\n");
  }
  // The default realm is filled in after validation, so an omitted -login-realm never meets the
  // -client-only rule.
  if (!args.client.empty() && args.login_realm.empty()) args.login_realm = kDefaultLoginRealm;
  if (complaint.empty()) return 0;
  return failure.ends_with(option_exit_status(options.refuse(complaint)));
}

int check_replaceable(const Args& args, const Files& files, Failure& failure) {
  if (args.force) return 0;
  for (const std::string* path : {&files.key_file, &files.creds_file}) {
    // With -keep-key the key file is read, not replaced, so its presence is no obstacle.
    if (args.keep_key && path == &files.key_file) continue;
    if (exists(*path)) {
      failure.cause = *path + " exists; give -force to replace it";
      return -1;
    }
  }
  return 0;
}

int seal_files(const Args& args, const Files& files, const std::string& password,
               Failure& failure) {
  std::string& err = failure.cause;
  const bool client = !args.client.empty();
  if (password.empty()) {
    err = client ? "the secret is empty; nothing was written"
                 : "the password is empty; nothing was written";
    return -1;
  }
  fernet::Key key;
  // With -keep-key, the key must decode from the existing file, or nothing is written.
  int got_key = args.keep_key ? kept_key(files.key_file, key, err) : new_key(key, err);
  std::string token;
  // The || short-circuits, so no token is sealed when the key could not be had.
  if (got_key != 0 || sealed_token(key, password, token, err) != 0) return -1;
  std::string creds = client ? "ClientId=" + args.client + "\nClientSecret=" + token +
                                   "\nLoginRealm=" + args.login_realm + "\n"
                             : "Username=" + args.user + "\nPassword=" + token + "\n";
  // The size is kept before the token is wiped. The bound uses "ClientSecret=\n" (15 with its
  // NUL), the longer label, for users too: a token of 65521 bytes passes, 65522 fails.
  size_t token_size = token.size();
  wipe(token);
  if (token_size + sizeof "ClientSecret=\n" > kMaxLine) {
    wipe(creds);
    err = client ? "the secret is too long to seal" : "the password is too long to seal";
    return -1;
  }
  std::string key_text = fernet::encode_key(key) + "\n";
  // Both staged writers exist before any write, so the credentials commit can later undo the
  // key's.
  StagedFile staged_key(files.key_file), staged_creds(files.creds_file);
  std::string dir = directory_of(files.key_file);
  int status = make_private_directory(dir, err);
  if (status == 0) status = remove_stale_copies(files.key_file, err);
  if (status == 0) status = remove_stale_copies(files.creds_file, err);
  // With -keep-key the key file is neither written nor committed.
  if (status == 0 && !args.keep_key) status = staged_key.write(key_text, err);
  if (status == 0) status = staged_creds.write(creds, err);
  // Wiped once the staged writes are done, whether or not they succeeded.
  wipe(key_text);
  wipe(creds);
  // Up to here no target file has changed, which is why this failure path can say the files were
  // left as they were.
  if (status == 0 && !args.keep_key) status = staged_key.commit(err);
  if (status != 0) {
    err += "; the existing files were left as they were";
    return -1;
  }
  // The test pause sits between the two commits, where a new key stands beside the old
  // credentials.
  wait_while_paused(files.pause_file);
  // A new key beside the old token opens nothing: the key file goes back when the
  // credentials file cannot follow it (immutable, busy).
  if (staged_creds.commit(err) != 0) {
    std::string why;
    // With -keep-key the key file never changed, so there is nothing to undo.
    if (args.keep_key || staged_key.undo(why) == 0) {
      err += "; the existing files were left as they were";
    } else {
      err += "; the key file was replaced but the credentials file was not (" + why +
             "): seal again with -force";
    }
    return -1;
  }
  if (sync_directory(dir, err) != 0) return -1;

  Creds back;
  std::string ignored;
  // The loader's message is ignored: any failure to read back counts as the files not giving back
  // what was sealed.
  int read_back = load_stored_credentials(files.key_file, files.creds_file, back, ignored);
  bool same =
      read_back == 0 && back.is_client() == client && back.get_passwd() == password &&
      (client ? back.get_client_id() == args.client && back.get_login_realm() == args.login_realm
              : back.get_username() == args.user);
  // The decrypted secret in back is dropped as soon as the comparison is done.
  back.forget_password();
  if (!same) {
    err = client ? "the written files do not give back the client and the secret"
                 : "the written files do not give back the user and the password";
    return -1;
  }
  std::string sealed =
      client ? "the secret of client " + args.client + " (realm " + args.login_realm + ")"
             : "the password of " + args.user;
  say("Sealed " + sealed + ": key in " + files.key_file + ", credentials in " + files.creds_file);
  return 0;
}

int check_files(const Files& files, const std::string& realm) {
  Report report;
  // Both files are read first, so that a fix for either can name the stored user.
  std::vector<std::string> key_lines, creds_lines;
  std::string key_why, creds_why;
  // Both reads are tried even when the first fails, so the report covers both files.
  bool key_read = read_lines(files.key_file, key_lines, key_why) == 0;
  bool creds_read = read_lines(files.creds_file, creds_lines, creds_why) == 0;
  std::map<std::string, std::string> entries;
  parse_entries(creds_lines, entries);
  // Only the parsed entries are kept; the raw lines holding the token are wiped at once.
  for (std::string& line : creds_lines) wipe(line);
  // A client's file holds its secret where a user's holds the password.
  const bool client = entries.count("ClientId") != 0;
  const char* name_entry = client ? "ClientId" : "Username";
  const char* token_entry = client ? "ClientSecret" : "Password";
  auto user = entries.find(name_entry);
  // Sealing the secret again puts right whatever else is wrong with the two files.
  std::string reseal = seal_fix(files, entries);
  fernet::Key key;
  bool key_ok = false;
  if (!key_read) {
    report.add(unreadable_file(files.key_file, key_why, reseal));
  } else {
    std::string why;
    // The key is the file's last line, as kept_key reads it.
    key_ok = fernet::decode_key(key_lines.empty() ? "" : key_lines.back(), key, why) == 0;
    if (key_ok) {
      report.ok("the key in " + files.key_file + " decodes");
    } else {
      report.problem("the key in " + files.key_file + " does not decode (" + why + ")", reseal);
    }
    for (std::string& line : key_lines) wipe(line);
  }
  if (!creds_read) {
    report.add(unreadable_file(files.creds_file, creds_why, reseal));
  } else {
    for (const char* name : {name_entry, token_entry}) {
      auto it = entries.find(name);
      if (it == entries.end()) {
        report.problem(files.creds_file + " has no " + name + " entry", reseal);
      } else if (it->second.empty()) {
        report.problem(files.creds_file + " has an empty " + name + " entry", reseal);
      } else {
        report.ok(files.creds_file + " has a " + name + " entry");
      }
    }
  }
  auto token = entries.find(token_entry);
  auto login_realm = entries.find("LoginRealm");
  // The login is tried only with what the tools would log in with.
  bool usable = user != entries.end() && !user->second.empty();
  // Only an empty LoginRealm is reported; an absent one is not.
  if (client && login_realm != entries.end() && login_realm->second.empty()) {
    report.problem(files.creds_file + " has an empty LoginRealm entry", reseal);
    usable = false;
  }
  const std::string token_name = std::string("the ") + token_entry + " token";
  const char* secret_name = client ? "secret" : "password";
  if (key_ok && token != entries.end() && !token->second.empty()) {
    std::string plain;
    if (fernet::verify_and_decrypt(token->second, {key}, 0, std::time(nullptr), plain) != 0) {
      report.problem(token_name + " does not open with the key", reseal);
      usable = false;
    } else if (plain.empty()) {
      report.problem(token_name + " opens with the key but holds an empty " + secret_name, reseal);
      usable = false;
    } else {
      report.ok(token_name + " opens with the key");
    }
    wipe(plain);
  } else {
    // Without a decodable key and a non-empty token, the setup check gets usable false.
    usable = false;
  }
  // Every entry is wiped, the token included, before the mode and owner checks that follow.
  for (auto& [name, value] : entries) wipe(value);
  // The files are expected as 600 and their directory as 700; only group and other bits count.
  check_mode(files.key_file, "600", report);
  check_owner(files.key_file, report);
  check_mode(files.creds_file, "600", report);
  check_owner(files.creds_file, report);
  check_mode(directory_of(files.key_file), "700", report);
  check_owner(directory_of(files.key_file), report);
  // Each names its fix ("run: chmod ...", "run: chown ...").
  for (const std::string& problem : client_config_problems(files.client_conf)) {
    report.problem(problem, "");
  }
  // check_setup receives usable, since the login is tried only with what the tools would log in
  // with.
  check_setup(files, realm, usable, report);
  // Exit status 1 when any problem was reported, 0 otherwise.
  return report.problems() ? 1 : 0;
}

int run(int argc, char** argv, const Files& files) {
  begin_run({"tavrin-seal", 1});
  // Each cause is a line on standard error or in the report: log entries would only repeat them.
  discard_log();
  Args args;
  Failure failure;
  if (get_args(argc, argv, args, failure) != 0) return end_run(failure);
  if (args.version) {
    say_version();
    return finish_run(0);
  }
  // A report or a success line that did not reach standard output fails the run.
  if (args.check) return finish_run(check_files(files, args.realm));
  if (check_replaceable(args, files, failure) != 0) return end_run(failure);
  // Another user who may change the directory could take the files or put links in their place.
  std::string& err = failure.cause;
  std::string password;
  int status = -1;
  // The directory is checked before the prompt, so a refusal comes before any secret is typed.
  if (check_private_directory(directory_of(files.key_file), err) != 0 ||
      read_password(args.client.empty() ? args.user : "client " + args.client,
                    args.client.empty() ? "password" : "secret", password, err) != 0) {
    err += "; nothing was written";
  } else {
    status = seal_files(args, files, password, failure);
  }
  // The password is wiped on every path before the run ends.
  wipe(password);
  return status == 0 ? finish_run(0) : end_run(failure);
}

}  // namespace tavrin::seal

#include "tavrin-merge/run.h"

#include "options.h"
#include "tavrin-merge/user-service.h"

namespace tavrin::merge {

int get_args(int argc, char** argv, const Paths& paths, Args& args, int& exit_status) {
  OptionSet options(argc > 0 ? argv[0] : "tavrin-merge");
  options.declare("user", "a <name> of the user");
  options.declare("endpoint", "an endpoint");
  options.declare("filename", "a JSON file");
  if (parse_options_and_config(options, argc, argv, paths.client_conf, args, exit_status) != 0) {
    return -1;
  }
  args.user = options.value("user");
  args.filename = options.value("filename");
  if (check_argument_count(argc) != 0) {
    exit_status = 1;
    return -1;
  }
  return 0;
}

int prepare_data(const std::string& path, std::string& data) { return read_whole_file(path, data); }

int run(int argc, char** argv, const Paths& paths) {
  Args args;
  int exit_status = 0;
  if (get_args(argc, argv, paths, args, exit_status) != 0) return exit_status;
  if (set_logfile(paths.log_file) != 0) return 1;

  Creds creds;
  if (load_credentials(paths.key_file, paths.creds_file, creds) != 0) return 1;

  HttpClient http;
  if (make_authentication(http, args, creds) != 0) return 1;

  std::string data;
  if (prepare_data(args.filename, data) != 0) {
    say("Cant prepare data from a JSON file, check the file");
    return 1;
  }
  std::vector<update::UserData> users;
  if (ReceiveUserData(http, args.endpoint, args.realm, args.token, args.user, users) != 0) {
    log_line("Error by receiving user data");
    return 1;
  }
  update::UserData input;
  std::string err;
  bool limit_exceeded = false;
  // A file that is not JSON leaves the record as fetched; one that breaks the
  // reader's limits cannot be read at all.
  if (decode_json(data, input, &err, &limit_exceeded) != 0 && limit_exceeded) {
    say("Cant prepare data from a JSON file, check the file");
    log_cause(err);
    return 1;
  }
  std::string().swap(data);
  Changes changes = changes_of(input);
  fill_struct(users, std::move(input));
  std::string id;
  if (get_id(users, id) != 0) {
    say("Cant get user id");
    return 1;
  }
  std::string body;
  if (update::encode_json(users.front(), body) != 0) {
    say("Error by marshaling");
    return 1;
  }
  if (send_data(http, args, body, id) != 0) {
    say("Error by sending data");
    return 1;
  }
  // A 204 does not mean every value was stored: the user profile may drop some.
  if (check_stored(http, args, id, changes, users.front()) != 0) return 1;
  return 0;
}

}  // namespace tavrin::merge

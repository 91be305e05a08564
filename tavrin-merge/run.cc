#include "tavrin-merge/run.h"

#include "file_read.h"
#include "options.h"
#include "process.h"
#include "startup.h"
#include "tavrin-merge/user-service.h"
#include "tavrinClient/encode.h"

namespace tavrin::merge {

namespace {

// A failed login ends an update with status 1.
constexpr ToolStart<Args> kStart{{"tavrin-merge", 1}, get_args};

}  // namespace

int get_args(int argc, char** argv, const Paths& paths, Args& args, Failure& failure) {
  OptionSet options(argc > 0 ? argv[0] : "tavrin-merge");
  options.declare("filename", "a JSON file");
  if (parse_options_and_config(options, argc, argv, paths.client_conf, args, failure) != 0) {
    return -1;
  }
  args.user = options.value("user");
  args.filename = options.value("filename");
  if (check_argument_count(argc, failure.cause) != 0) return failure.ends_with(1);
  return 0;
}

int prepare_data(const std::string& path, update::UserData& input, std::string& err) {
  std::string data;
  if (read_whole_file(path, kInputFile, data, err) != 0) {
    err = "cannot read the input file: " + err;
    return -1;
  }
  // One pass over the text: a large input is never held as a tree beside its record.
  JsonReader reader(data);
  // Anything but an object would send the fetched record back unchanged as if it were a change.
  const bool object = reader.kind() == JsonReader::Kind::Map;
  update::MergeInput decoded;
  bool read = object ? decode_value(reader, decoded) : reader.skip();
  if (!read || !reader.finish()) {
    err = path + ": " + reader.error();
    return -1;
  }
  if (!object) {
    err = path + ": the input is not a JSON object";
    return -1;
  }
  for (const std::string& key : decoded.unused_keys) {
    warn("Warning: input key " + key + " has no effect");
  }
  // An empty name field leaves the user's value as it is.
  const update::UserData& in = decoded.user;
  const std::pair<const char*, const std::string*> names[] = {{"username", &in.Username},
                                                              {"firstName", &in.FirstName},
                                                              {"lastName", &in.LastName},
                                                              {"email", &in.Email}};
  for (uint32_t bit = 0; bit < 4; ++bit) {
    if ((decoded.present & (1u << bit)) == 0 || !names[bit].second->empty()) continue;
    warn(std::string("Warning: input key ") + names[bit].first + " is empty and has no effect");
  }
  input = std::move(decoded.user);
  return 0;
}

int run(int argc, char** argv, const Paths& paths) {
  Args args;
  std::optional<Session> session;
  Failure failure;
  if (start_run(kStart, argc, argv, paths, args, session, failure) != 0) return fail_run(failure);

  update::UserData input;
  if (args.filename.empty()) warn("Warning: no -filename given; there is no input file to read");
  if (prepare_data(args.filename, input, failure.cause) != 0) {
    say("Cant prepare data from a JSON file, check the file");
    return fail_run(1, failure.cause);
  }
  std::vector<update::UserData> users;
  std::string disabled;
  if (ReceiveUserData(*session, args.user, users, disabled, failure.cause) != 0) {
    log_line("Error by receiving user data");
    return fail_run(1, failure.cause);
  }
  Changes changes = changes_of(input);
  fill_struct(users, std::move(input));
  std::string id;
  if (get_id(users, id, failure.cause) != 0) {
    say("Cant get user id");
    // A user set aside as disabled is there, not missing.
    return fail_run(1, users.empty() && !disabled.empty() ? disabled : failure.cause);
  }
  // Only what the input set is checked after the update.
  update::UserData sent = changed_part(changes, users.front());
  {
    // Held only while it is sent: the read-back below fetches the record once more.
    update::RecordBody body;
    int encoded = body.set(std::move(users.front()));
    std::vector<update::UserData>().swap(users);
    if (encoded != 0) {
      say("Error by marshaling");
      return fail_run(1, "the merged record cannot be encoded as JSON");
    }
    if (send_data(*session, body, id, failure.cause) != 0) {
      say("Error by sending data");
      return fail_run(1, failure.cause);
    }
  }
  // The audit trail of changes: who was changed, and which fields and attributes,
  // without values. Logged before anything is printed, so that a failed write
  // cannot lose the entry of an update the server applied.
  log_line("Updated user " + args.user + " (ID " + id + "): " + update_summary(changes));
  give_back_free_memory();
  // A 204 does not mean every value was stored: the user profile may drop some.
  if (check_stored(*session, id, changes, sent, failure.cause) != 0) {
    return fail_run(1, failure.cause);
  }
  return finish_run(0);
}

}  // namespace tavrin::merge

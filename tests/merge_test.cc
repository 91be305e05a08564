#include "tavrin-merge/merge.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "loopback_server.h"
#include "process.h"
#include "tavrinClient/client.h"
#include "test_helpers.h"

namespace tavrin::merge {
namespace {

using testing::Captured;
using testing::http_answer;
using testing::LoopbackServer;

update::MergeInput input_of(const std::string& json) {
  update::MergeInput decoded;
  JsonReader reader(json);
  EXPECT_TRUE(decode_value(reader, decoded) && reader.finish()) << json;
  return decoded;
}

// Each key without effect is warned of in the input's order, duplicates included; an
// empty name field is warned of, a missing one is not.
TEST(WarnOfInput, KeysWithoutEffectThenEmptyNameFields) {
  struct Case {
    std::string input;
    std::string warnings;
  };
  const Case cases[] = {
      {R"({"username":"a","firstName":"b","lastName":"c","email":"d","attributes":{}})", ""},
      {"{}", ""},
      {R"({"USERNAME":"a","fristName":"b","id":"x","enabled":false,"id":{"deep":[1,{"id":2}]}})",
       "Warning: input key fristName has no effect\n"
       "Warning: input key id has no effect\n"
       "Warning: input key enabled has no effect\n"
       "Warning: input key id has no effect\n"},
      {R"({"email":"","lastName":"","username":"a"})",
       "Warning: input key lastName is empty and has no effect\n"
       "Warning: input key email is empty and has no effect\n"},
      {R"({"firstName":"","x":1})",
       "Warning: input key x has no effect\n"
       "Warning: input key firstName is empty and has no effect\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    update::MergeInput decoded = input_of(c.input);
    std::string warnings;
    {
      Captured io;
      warn_of_input(decoded);
      warnings = io.err();
    }
    EXPECT_EQ(warnings, c.warnings);
  }
}

constexpr char kAlice[] =
    R"([{"id":"u1","username":"alice","firstName":"A","lastName":"B","email":"a@x",)"
    R"("enabled":true,"attributes":{"floor":["2"]}}])";

// What a merge of one user printed, logged and came to.
struct Merged {
  int status = 0;
  MergeOutcome outcome;
  Failure failure;
  std::string out, err;
};

class MergeUser : public ::testing::Test {
 protected:
  // The session with the server, made at the first call.
  Session& connect(LoopbackServer& server) {
    if (!session_) {
      args_.endpoint = server.url();
      args_.realm = "staff";
      args_.token = "t";
      // A request the server never answers fails in seconds, not minutes.
      HttpLimits limits;
      limits.total_seconds = 5;
      session_.emplace(limits, args_);
    }
    return *session_;
  }
  // Merges input into alice in the run.
  static Merged merge(MergeRun& run, const std::string& input) {
    update::MergeInput decoded = input_of(input);
    Merged merged;
    Captured io;
    merged.status =
        merge_user(run, "alice", std::move(decoded.user), merged.outcome, merged.failure);
    merged.out = io.out();
    merged.err = io.err();
    return merged;
  }
  // Merges input into alice in a run of its own.
  Merged merge(LoopbackServer& server, const std::string& input, bool dry_run) {
    MergeRun run(connect(server), dry_run);
    return merge(run, input);
  }

  ClientArgs args_;
  std::optional<Session> session_;
};

// A dry run prints the changes and logs what the update would change; nothing is sent.
TEST_F(MergeUser, DryRunShowsOnlyTheChangesAndSendsNothing) {
  LoopbackServer server({http_answer(200, kAlice), http_answer(200, kAlice)});
  Merged changed = merge(server, R"({"firstName":"Ann","lastName":"B"})", true);
  EXPECT_EQ(changed.status, 0) << changed.failure.cause;
  EXPECT_FALSE(changed.outcome.unchanged);
  EXPECT_EQ(changed.out, "firstName: \"A\" -> \"Ann\"\n");
  EXPECT_EQ(testing::messages(changed.err),
            std::vector<std::string>{"Dry run for user alice (ID u1), nothing sent: the update "
                                     "would change fields firstName; attributes none"});

  Merged same = merge(server, R"({"lastName":"B","attributes":{"floor":["2"]}})", true);
  EXPECT_EQ(same.status, 0) << same.failure.cause;
  EXPECT_TRUE(same.outcome.unchanged);
  EXPECT_EQ(same.out, "");
  const auto& got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& request : got) {
    EXPECT_TRUE(request.line().starts_with("GET /admin/realms/staff/users/?username=alice&"))
        << request.line();
  }
}

// The realm's user profile is read once a run, when an attribute would first change.
TEST_F(MergeUser, DryRunsOfARunReadTheProfileOnce) {
  LoopbackServer server({http_answer(200, kAlice),
                         http_answer(200, R"({"attributes":[{"name":"username"}]})"),
                         http_answer(200, kAlice)});
  MergeRun run(connect(server), true);
  for (const char* floor : {"3", "4"}) {
    SCOPED_TRACE(floor);
    Merged merged = merge(run, std::string(R"({"attributes":{"floor":[")") + floor + "\"]}}");
    EXPECT_EQ(merged.status, -1);
    EXPECT_EQ(merged.out, std::string("attributes.floor: [\"2\"] -> [\"") + floor +
                              "\"]  (not stored: undeclared, the realm's unmanaged attribute "
                              "policy is off)\n");
    EXPECT_EQ(testing::messages(merged.err),
              std::vector<std::string>{"Dry run for user alice (ID u1), nothing sent: the update "
                                       "would change fields none; attributes floor; not stored: "
                                       "floor"});
    EXPECT_EQ(merged.failure.cause,
              "the update would be accepted, but the server would not store 1 value of the "
              "input; the unmanaged attribute policy is set in the admin console under Realm "
              "settings > General > Unmanaged Attributes");
  }
  const auto& got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].line(), "GET /admin/realms/staff/users/profile HTTP/1.1");
}

// A stop signal before the update is sent leaves it unsent, with the signal's status.
// The signal is caught in a child, which the server lives in too, so that neither outlasts it.
TEST_F(MergeUser, StoppedBeforeTheUpdateSendsNothing) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    catch_stop_signals();
    std::raise(SIGTERM);
    bool right = false;
    {
      LoopbackServer server({http_answer(200, kAlice)});
      Merged merged = merge(server, R"({"firstName":"Ann"})", false);
      right = merged.status == -1 && merged.outcome.abandoned &&
              merged.failure.exit_status == 128 + SIGTERM &&
              merged.failure.cause == "the update was not sent: stopped by SIGTERM" &&
              merged.out.empty() && merged.err.empty() && server.requests().size() == 1;
    }
    session_.reset();
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tavrin::merge

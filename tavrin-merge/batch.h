#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tavrin-merge/lifecycle.h"
#include "tavrin-merge/merge.h"

namespace tavrin::merge {

// The longest line of a batch file: the cap of one input file.
constexpr size_t kMaxBatchLine = size_t{64} << 20;

// One line of a batch file decoded: {"user": NAME, "merge": {...}}, the merge
// in the input file's form. -1 with the cause in err when the line is not such
// an object (user a text that is not empty, merge an object, no other key, each
// key once and in exactly that letter case; inside merge the input file's rules).
// With lifecycle, the line may hold besides "groups" (each group path to true
// to join it or false to leave it), "roles" ({"realm": {ROLE: true|false},
// "clients": {CLIENT_ID: {ROLE: true|false}}}, true to grant, false to revoke),
// "logout", "create" and "delete" (true or false), which go into lifecycle; merge is then
// optional, and merged tells whether the line holds it. With fields, the
// line may hold "enabled", "emailVerified" and "includeDisabled" (true or
// false) and "requiredActions" (a list of action names), which go into
// fields; merge is optional beside the first three.
int decode_batch_line(std::string_view line, std::string& user, update::MergeInput& input,
                      std::string& err, LifecycleRequest* lifecycle = nullptr,
                      bool* merged = nullptr, FieldSettings* fields = nullptr);

// The counts a batch's summary gives.
struct BatchTally {
  size_t lines = 0;
  size_t updated = 0;
  size_t failed = 0;
  size_t unchanged = 0;
};

// "N lines: U updated, F failed, C unchanged", as the batch's summary says it;
// a dry run's says "would be updated" and that nothing was sent.
std::string batch_summary(const BatchTally& tally, bool dry_run);

// Runs the merges of a batch file, line after line, over the run's session: a
// failed line is reported, prefixed with its number and user, and the next
// one is taken. A stop signal, or an update whose log entry cannot be
// written, ends the batch after the line in flight. Ends with the summary,
// which tells where the batch stopped; gives the run's exit status: 0 when
// every line succeeded, 128 + the signal after a stop signal.
int run_batch(MergeRun& run, const std::string& path);

}  // namespace tavrin::merge

#pragma once

namespace tavrin {

// Makes the process non-dumpable (no core file or ptrace reading the password,
// token or key) and drops SSLKEYLOGFILE, with which the TLS library would write
// the session keys. Called first thing, before the HTTP client starts.
void protect_process();

// Opens /dev/null in place of each of standard input, output and error that is
// closed, so that no file opened later takes their descriptors. -1 if it cannot.
int open_standard_fds();

// Gives the allocator's free pages back to the system, so that the memory of
// a large record let go is not held while the next answer arrives.
void give_back_free_memory();

// Catches SIGINT and SIGTERM with a handler that only notes the signal, so
// that a run can finish the step in flight, log it and end its session before
// it stops; interrupted calls are restarted. A second signal ends the process
// at once, as if nothing caught it.
void catch_stop_signals();

// The signal that asked the run to stop, 0 while none did.
int stop_signal();

// "SIGINT", "SIGTERM": the name of a signal stop_signal gives.
const char* stop_signal_name(int signal);

}  // namespace tavrin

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

}  // namespace tavrin

#pragma once

#include <string>

namespace tavrin {

// Reads the password (what: "password") or a client's secret ("secret") of whose: from a
// terminal without echo, asked twice and compared; otherwise one line of standard input
// without its final line feed and a carriage return before it.
int read_password(const std::string& whose, const std::string& what, std::string& password,
                  std::string& err);

}  // namespace tavrin

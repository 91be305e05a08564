#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The text with its control characters escaped, so that it stays one line:
// "\n", "\r", "\t", and "\xHH" for the other control characters; every
// other byte, a backslash included, stays as it is.
std::string escape_controls(std::string_view text);
// The same, appended to out.
void append_escaped(std::string& out, std::string_view text);

}  // namespace tavrin

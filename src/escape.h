#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The text with its control characters escaped, so that it stays one line
// and cannot steer a terminal: "\n", "\r", "\t", "\xHH" for the other C0
// controls and DEL, and "\xc2\xHH" for the C1 controls U+0080 to U+009F
// (0xc2 0xHH in UTF-8); every other byte, a backslash included, stays as it is.
std::string escape_controls(std::string_view text);
// The same, appended to out.
void append_escaped(std::string& out, std::string_view text);

}  // namespace tavrin

/*
 * Escapes control bytes by copying each unchanged stretch of text in one slice and writing an
 * escape in place of each control byte. The scan skips eight plain bytes at a time and then checks
 * one byte at a time; run marks where the pending unchanged stretch begins.
 */
#include "escape.h"

#include <cstdint>

#include "word_scan.h"

namespace tavrin {

// run is the index of the first byte not yet copied to out; everything before it has been written,
// as itself or escaped.
void append_escaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain bytes are passed over eight at a time.
    while (text.size() - i >= 8) {
      uint64_t word = load_word(text.data() + i);
      uint64_t found = bytes_below(word, 0x20) | bytes_equal(word, 0x7f) | bytes_equal(word, 0xc2);
      if (found != 0) {
        i += first_found(found);
        break;
      }
      i += 8;
    }
    // The skipping loop can leave i at the end of the text, and then only the stretch after run
    // remains to be copied.
    if (i >= text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xc2) {
      // U+0080 to U+009F, the C1 controls, are 0xc2 and a byte from 0x80 to 0x9f.
      unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
      // A 0xc2 that is not followed by 0x80 to 0x9f is the lead byte of a printable character,
      // such as 0xc2 0xa0, and stays. A 0xc2 at the very end sees next as 0, so it stays too.
      if (next < 0x80 || next > 0x9f) continue;
      out.append(text.substr(run, i - run));
      out += "\\xc2\\x";
      out.push_back(kHex[next >> 4]);
      out.push_back(kHex[next & 15]);
      // For "a", 0xc2, 0x85, "b", out receives "a\xc2\x85" and run becomes 3, so "b" is copied
      // later.
      run = i + 2;
      // Together with the loop's own ++i, this steps past the second byte of the pair.
      ++i;
      continue;
    }
    if (c >= 0x20 && c != 0x7f) continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

}  // namespace tavrin

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// The text of one answer as it arrives. A short one stays in ordinary memory;
// a long one lies in pages mapped for it alone, which grow in place without
// being copied and which decoding can give back to the system as it reads them.
class AnswerText {
 public:
  AnswerText() = default;
  explicit AnswerText(std::string_view text) { append(text.data(), text.size()); }
  AnswerText(const AnswerText&) = delete;
  AnswerText& operator=(const AnswerText&) = delete;
  AnswerText(AnswerText&& other) noexcept { take(other); }
  AnswerText& operator=(AnswerText&& other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~AnswerText() { clear(); }

  std::string_view view() const {
    return pages_ != nullptr ? std::string_view(pages_, size_) : std::string_view(short_);
  }
  operator std::string_view() const { return view(); }
  size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }

  // Makes room for n bytes in all; false when memory runs out.
  bool reserve(size_t n);
  // False when memory runs out; the text is then as it was.
  bool append(const char* data, size_t n);
  // Gives back the whole pages before offset, whose bytes then read as zero.
  // A short text has no pages of its own and keeps its bytes.
  void release_before(size_t offset);
  // Overwrites the bytes where they lie (the answer held a secret), then empties the text.
  void wipe();
  void clear();

 private:
  bool map_for(size_t n);
  void take(AnswerText& other);

  std::string short_;
  char* pages_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
  size_t released_ = 0;
};

}  // namespace tavrin

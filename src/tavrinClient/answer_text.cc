/*
 * Keeps an answer's bytes in a std::string up to 64 KiB. Past that, map_for moves them into an
 * anonymous private mapping that mremap grows, where size_ counts the bytes and short_ is emptied.
 * release_before hands read pages back with madvise, and released_ marks how far it has gone.
 */
#include "answer_text.h"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "wipe.h"

namespace tavrin {

namespace {

// Up to this size a text stays in ordinary memory: mapping pages costs more
// than it saves.
constexpr size_t kShortBytes = size_t{64} << 10;

size_t page_size() {
  // Asked of the system once, on the first call.
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192.
size_t whole_pages(size_t n) { return (n + page_size() - 1) / page_size() * page_size(); }

}  // namespace

// Maps pages for at least n bytes, or grows the mapping in place (the system
// moves its pages, not their bytes) to twice its size or more.
bool AnswerText::map_for(size_t n) {
  if (pages_ != nullptr && n <= mapped_) return true;
  if (pages_ == nullptr) {
    // The first mapping holds at least twice the short limit, so a text just past it is not
    // remapped at once.
    size_t length = whole_pages(std::max(n, 2 * kShortBytes));
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return false;
    pages_ = static_cast<char*>(pages);
    mapped_ = length;
    memcpy(pages_, short_.data(), short_.size());
    size_ = short_.size();
    // Swapping with an empty string frees short_'s buffer, which clear would keep.
    std::string().swap(short_);
    return true;
  }
  // Growth at least doubles: with 131072 bytes mapped and n of 131073, length is 262144.
  size_t length = whole_pages(std::max(n, 2 * mapped_));
  void* grown = mremap(pages_, mapped_, length, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return false;
  pages_ = static_cast<char*>(grown);
  mapped_ = length;
  return true;
}

bool AnswerText::reserve(size_t n) {
  if (n <= size()) return true;
  if (pages_ == nullptr && n <= kShortBytes) {
    try {
      short_.reserve(n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  return map_for(n);
}

bool AnswerText::append(const char* data, size_t n) {
  if (pages_ == nullptr && short_.size() + n <= kShortBytes) {
    try {
      short_.append(data, n);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // While pages_ is null, size() is short_'s size, whose bytes map_for copies first.
  if (!map_for(size() + n)) return false;
  memcpy(pages_ + size_, data, n);
  size_ += n;
  return true;
}

void AnswerText::release_before(size_t offset) {
  if (pages_ == nullptr) return;
  // Rounds down, so a partly read page keeps its bytes: offset 10000 with 4096-byte pages gives
  // 8192.
  size_t end = std::min(offset, size_) / page_size() * page_size();
  if (end <= released_) return;
  madvise(pages_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

void AnswerText::wipe() {
  if (pages_ != nullptr) OPENSSL_cleanse(pages_, size_);
  tavrin::wipe(short_);
  clear();
}

void AnswerText::clear() {
  if (pages_ != nullptr) munmap(pages_, mapped_);
  pages_ = nullptr;
  mapped_ = size_ = released_ = 0;
  short_.clear();
}

void AnswerText::take(AnswerText& other) {
  short_ = std::move(other.short_);
  // A moved-from string is valid but unspecified, so it is emptied.
  other.short_.clear();
  pages_ = std::exchange(other.pages_, nullptr);
  mapped_ = std::exchange(other.mapped_, 0);
  size_ = std::exchange(other.size_, 0);
  released_ = std::exchange(other.released_, 0);
}

}  // namespace tavrin

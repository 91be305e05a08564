#pragma once

// Scanning text eight bytes at a time. Each test sets the high bit of the
// bytes it finds; a borrow may also set it in bytes above a found one, never
// below, so the lowest bit set always marks the first byte found.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin {

constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// Eight bytes from p, the first of them in the lowest byte.
inline uint64_t load_word(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The bytes equal to c.
constexpr uint64_t bytes_equal(uint64_t word, unsigned char c) {
  uint64_t x = word ^ (kEveryByte * c);
  return (x - kEveryByte) & ~x & kHighBits;
}

// The bytes below limit, which is at most 0x80.
constexpr uint64_t bytes_below(uint64_t word, unsigned char limit) {
  return (word - kEveryByte * limit) & ~word & kHighBits;
}

// The bytes from 0x80 up.
constexpr uint64_t high_bytes(uint64_t word) { return word & kHighBits; }

// The index of the first byte found.
inline size_t first_found(uint64_t found) {
  return static_cast<size_t>(std::countr_zero(found)) / 8;
}

}  // namespace tavrin

// Integers as plain decimal text, as a stream's default formatting and std::to_chars write
// them, written in place two digits at a time. The record reports write a dozen numbers per
// packet, most of them of one or two digits, and std::to_chars, which the compiler leaves out
// of line, took a sixth of the time of a JSON packet report (make bench, the reports against
// their floors).
#ifndef DECIMALTEXT_H
#define DECIMALTEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace decimal {

namespace detail {

inline const char* pairs() {
  static const char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  return PAIRS;
}

// Two digits of v < 100.
inline void two(char* at, std::uint32_t v) { std::memcpy(at, pairs() + 2 * v, 2); }

// Exactly four digits of v < 10^4, leading zeros included.
inline void four(char* at, std::uint32_t v) {
  two(at, v / 100);
  two(at + 2, v % 100);
}

// The digits of v < 10^4.
inline char* upTo4(char* at, std::uint32_t v) {
  if (v < 10) {
    *at = static_cast<char>('0' + v);
    return at + 1;
  }
  if (v < 100) {
    two(at, v);
    return at + 2;
  }
  if (v < 1000) {
    *at = static_cast<char>('0' + v / 100);
    two(at + 1, v % 100);
    return at + 3;
  }
  four(at, v);
  return at + 4;
}

// The digits of v < 10^8, in 32-bit arithmetic: the divisions by constants become
// multiplications, and the two halves of the number do not wait on each other.
inline char* upTo8(char* at, std::uint32_t v) {
  if (v < 10000) return upTo4(at, v);
  char* const end = upTo4(at, v / 10000);
  four(end, v % 10000);
  return end + 4;
}

// Exactly eight digits of v < 10^8, leading zeros included.
inline void eight(char* at, std::uint32_t v) {
  four(at, v / 10000);
  four(at + 4, v % 10000);
}

}  // namespace detail

// Writes value at `at`, at most 20 bytes; returns the end of what was written. Numbers of
// more than eight digits (the IETs, sixteen) go in groups of eight.
inline char* write(char* at, std::uint64_t value) {
  const std::uint64_t E8 = 100000000;
  if (value < E8) return detail::upTo8(at, static_cast<std::uint32_t>(value));
  const std::uint64_t high = value / E8;
  const std::uint32_t low = static_cast<std::uint32_t>(value % E8);
  char* end;
  if (high < E8) {
    end = detail::upTo8(at, static_cast<std::uint32_t>(high));
  } else {
    end = detail::upTo8(at, static_cast<std::uint32_t>(high / E8));
    detail::eight(end, static_cast<std::uint32_t>(high % E8));
    end += 8;
  }
  detail::eight(end, low);
  return end + 8;
}

// Any integer type; a negative value with its minus sign. At most 20 bytes.
template <class Int>
char* write(char* at, Int value) {
  static_assert(std::is_integral<Int>::value, "an integer");
  if (std::is_signed<Int>::value && value < 0) {
    *at = '-';
    // Negated in unsigned arithmetic: the most negative value has no positive counterpart.
    return write(at + 1, std::uint64_t(0) - static_cast<std::uint64_t>(value));
  }
  return write(at, static_cast<std::uint64_t>(value));
}

// A record written straight into room its caller sized for it: literals copied with their
// length known at compile time, numbers as write() gives them, and no check of room per piece.
// The packet and tracker records of the text and JSON reports, a third of a million each per
// pass, cost little more than their bytes this way (make bench, the reports against their
// floors).
class Cursor {
 public:
  explicit Cursor(char* at) : at_(at) {}
  template <std::size_t N>
  Cursor& operator<<(const char (&literal)[N]) {
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
    return *this;
  }
  template <class Int>
  Cursor& operator<<(Int value) {
    return number(value);
  }
  template <class Int>
  Cursor& number(Int value) {
    at_ = write(at_, value);
    return *this;
  }
  Cursor& chars(const char* text, std::size_t n) {
    std::memcpy(at_, text, n);
    at_ += n;
    return *this;
  }
  char* at() const { return at_; }

 private:
  char* at_;
};

}  // namespace decimal

#endif  // DECIMALTEXT_H

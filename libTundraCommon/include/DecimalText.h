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

// Writes value at `at`, at most 20 bytes; returns the end of what was written.
inline char* write(char* at, std::uint64_t value) {
  static const char PAIRS[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  // Counted by comparisons, which do not wait on each other as a chain of divisions does.
  int digits = 2;
  for (std::uint64_t bound = 100; digits < 20 && value >= bound; bound *= 10) ++digits;
  char* end = at + digits;
  char* p = end;
  while (value >= 100) {
    const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    *--p = PAIRS[pair + 1];
    *--p = PAIRS[pair];
  }
  if (value >= 10) {
    const std::size_t pair = static_cast<std::size_t>(value) * 2;
    *--p = PAIRS[pair + 1];
    *--p = PAIRS[pair];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return end;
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

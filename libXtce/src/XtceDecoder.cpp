// The decode loop: the segments of the root's chain, then down the inheritance tree, each
// segment's reads run in order over a bit cursor that never passes the packet's end.
#include "XtceDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "XtcePlan.h"

namespace xtce {

namespace {

// memcpy allows any alignment. The swap turns a little-endian machine's load into the packet's
// big-endian order.
inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// n (1 to 64) bits at bit pos, most significant first. REQUIRES: pos + n <= 8 * size.
inline std::uint64_t readBits(const std::uint8_t* p, std::size_t size, std::uint64_t pos,
                              unsigned n) {
  const std::size_t byte = static_cast<std::size_t>(pos >> 3);
  const unsigned shift = static_cast<unsigned>(pos & 7);
  // Shifting left drops the bits before the field, shifting right those after it. For pos 11 and n
  // 5, the load starts at byte 1, moves left by 3 and right by 59. All 8 bytes must lie in the
  // packet, and the field within them.
  if (byte + 8 <= size && shift + n <= 64) return (loadBigEndian64(p + byte) << shift) >> (64 - n);
  // Near the end of the packet, or a field across nine bytes.
  const std::size_t end = static_cast<std::size_t>((pos + n + 7) >> 3);
  // A field can touch nine bytes (shift 7 and n 64 make 71 bits), more than 64 bits hold. Reading
  // byte by byte up to the field's own last byte also keeps the read inside the packet.
  unsigned __int128 acc = 0;
  for (std::size_t i = byte; i < end; ++i) acc = (acc << 8) | p[i];
  acc >>= (end - byte) * 8 - shift - n;
  // A shift by 64 is undefined for a 64-bit value, so a full-width field skips the mask.
  return n == 64 ? static_cast<std::uint64_t>(acc)
                 : static_cast<std::uint64_t>(acc) & ((std::uint64_t(1) << n) - 1);
}

// The bytes of a little-endian field read as if big-endian, put back in order.
inline std::uint64_t swapBytes(std::uint64_t x, unsigned bits) {
  // Meant for whole-byte widths: a 16-bit field read as 0x3412 swaps to 0x1234 in the top two
  // bytes, and the shift by 48 brings it down to 0x1234.
  return __builtin_bswap64(x) >> (64 - bits);
}

// Moves the field's sign bit to bit 63 and back with an arithmetic shift: the 4 bits 1110 become
// -2.
inline std::int64_t signExtend(std::uint64_t x, unsigned bits) {
  if (bits == 64) return static_cast<std::int64_t>(x);
  const unsigned s = 64 - bits;
  return static_cast<std::int64_t>(x << s) >> s;
}

// The mantissa is a two's complement fraction, so its fraction bits, 23 or 39, are taken off the
// exponent. 0x40000001 has mantissa 2^22 and exponent 1, which gives 2^22 * 2^(1 - 23) = 1.0.
double mil1750a(std::uint64_t x, unsigned bits) {
  if (bits == 32) {
    const std::int64_t mantissa = signExtend(x >> 8, 24);
    const std::int64_t exponent = signExtend(x & 0xff, 8);
    return std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 23);
  }
  // 48 bits: the 24 high bits of the mantissa, the exponent, the 16 low bits of the mantissa.
  const std::int64_t high = signExtend(x >> 24, 24);
  const std::int64_t exponent = signExtend((x >> 16) & 0xff, 8);
  // Only the high part carries the sign; the low 16 bits are added unsigned. The 40-bit result
  // fits a double exactly.
  const std::int64_t mantissa = high * 65536 + static_cast<std::int64_t>(x & 0xffff);
  return std::ldexp(static_cast<double>(mantissa), static_cast<int>(exponent) - 39);
}

// Gives NaN for a value outside a spline's points when the spline does not extrapolate. The search
// needs the points in ascending order of their first member, and order 1 needs at least two of
// them.
double calibrate(const Calibrator& c, double x) {
  if (c.type == Calibrator::Polynomial) {
    double sum = 0;
    for (const auto& [coefficient, exponent] : c.terms) {
      sum += coefficient * std::pow(x, static_cast<double>(exponent));
    }
    return sum;
  }
  const auto& p = c.points;
  // NaN compares false with each point, so the search would take it for a value beyond the last
  // one.
  if (std::isnan(x)) return x;
  // The last point at or below x.
  const auto above = std::upper_bound(p.begin(), p.end(), x,
                                      [](double v, const auto& point) { return v < point.first; });
  // Order 0 is a step: with points (0, 10) and (5, 20), 3 gives 10 and 5 gives 20. Extrapolating
  // below the first point gives that point's value.
  if (c.order == 0) {
    if (above == p.begin()) return c.extrapolate ? p.front().second : NAN;
    if (above == p.end() && x > p.back().first && !c.extrapolate) return NAN;
    return (above - 1)->second;
  }
  // Picks the pair of points whose line is used: the pair around x, or the first or last pair when
  // extrapolating. Between (0, 10) and (10, 30), x = 4 gives 10 + 4 * 20 / 10 = 18.
  std::size_t i;
  if (above == p.begin()) {
    if (!c.extrapolate) return NAN;
    i = 0;
  } else if (above == p.end()) {
    if (x > p.back().first && !c.extrapolate) return NAN;
    if (x == p.back().first) return p.back().second;
    i = p.size() - 2;
  } else {
    i = static_cast<std::size_t>(above - p.begin()) - 1;
  }
  const auto& [x0, y0] = p[i];
  const auto& [x1, y1] = p[i + 1];
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

inline int order(long double a, long double b) { return a < b ? -1 : (a > b ? 1 : 0); }
// 128 bits hold the full range of both signed and unsigned 64-bit values, so -1 sorts below 2^64 -
// 1 without a conversion changing either.
inline int order(__int128 a, __int128 b) { return a < b ? -1 : (a > b ? 1 : 0); }
inline int order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// c is the sign that order() returns for left against right.
inline bool holds(CompareOp op, int c) {
  switch (op) {
    case CompareOp::Eq:
      return c == 0;
    case CompareOp::Ne:
      return c != 0;
    case CompareOp::Lt:
      return c < 0;
    case CompareOp::Le:
      return c <= 0;
    case CompareOp::Gt:
      return c > 0;
    case CompareOp::Ge:
      return c >= 0;
  }
  return false;
}

inline const Value::Number& side(const Value& v, bool eng) { return eng ? v.eng : v.raw; }

inline bool isInteger(Operand o) { return o == Operand::Unsigned || o == Operand::Signed; }

inline __int128 integerOf(const Value::Number& n, Operand o) {
  return o == Operand::Unsigned ? static_cast<__int128>(n.u) : static_cast<__int128>(n.i);
}

inline long double floatOf(const Value::Number& n, Operand o) {
  switch (o) {
    case Operand::Unsigned:
      return static_cast<long double>(n.u);
    case Operand::Signed:
      return static_cast<long double>(n.i);
    default:
      return n.f;
  }
}

std::string_view labelOf(const Plan& plan, int parameter, const Value& v) {
  // A value without a label gives empty text. Otherwise the view points into the plan's own label.
  if (v.eng.i < 0) return std::string_view();
  return plan.parameters[static_cast<std::size_t>(parameter)]
      .labels[static_cast<std::size_t>(v.eng.i)]
      .text;
}

bool evaluate(const Plan& plan, std::uint32_t index, const Value* row);

bool compare(const Plan& plan, const Cond& c, const Value* row) {
  const Value& a = row[c.column];
  // A comparison with an absent parameter is unmet whatever its operator, Ne included.
  if (!a.present) return false;
  const Value::Number& x = side(a, c.lhsEng);
  if (c.node == Cond::CompareColumns) {
    const Value& b = row[c.column2];
    if (!b.present) return false;
    const Value::Number& y = side(b, c.rhsEng);
    if (c.lhs == Operand::Bytes) {
      // Compared byte by byte as unsigned values; when one is the start of the other, the shorter
      // sorts first.
      return holds(c.op, order(std::string_view(reinterpret_cast<const char*>(a.bytes), a.size),
                               std::string_view(reinterpret_cast<const char*>(b.bytes), b.size)));
    }
    if (c.lhs == Operand::Label) {
      return holds(c.op, order(labelOf(plan, c.parameter, a), labelOf(plan, c.parameter2, b)));
    }
    // Two integers are compared exactly. As soon as one side is a float, both are widened to long
    // double.
    if (isInteger(c.lhs) && isInteger(c.rhs)) {
      return holds(c.op, order(integerOf(x, c.lhs), integerOf(y, c.rhs)));
    }
    const long double l = floatOf(x, c.lhs), r = floatOf(y, c.rhs);
    // order() would return 0 for NaN and make it equal to everything, so NaN is handled first: it
    // differs from each value and meets no other operator.
    if (std::isnan(l) || std::isnan(r)) return c.op == CompareOp::Ne;
    return holds(c.op, order(l, r));
  }
  switch (c.lhs) {
    case Operand::Unsigned:
    case Operand::Signed:
      // A constant that is not an integer is compared as a float, so that a raw 3 is below 3.5
      // rather than equal to a truncated 3.
      if (c.constIsInt) return holds(c.op, order(integerOf(x, c.lhs), c.intConst));
      return holds(c.op, order(floatOf(x, c.lhs), c.floatConst));
    case Operand::Float:
      if (std::isnan(x.f)) return c.op == CompareOp::Ne;
      return holds(c.op, order(static_cast<long double>(x.f), c.floatConst));
    case Operand::Label:
      // Against a constant, a raw value without a label meets Ne alone; it is not compared as
      // empty text, as it is between two columns.
      if (a.eng.i < 0) return c.op == CompareOp::Ne;
      return holds(c.op, order(labelOf(plan, c.parameter, a), c.bytesConst));
    case Operand::Bytes:
      return holds(c.op, order(std::string_view(reinterpret_cast<const char*>(a.bytes), a.size),
                               c.bytesConst));
  }
  return false;
}

// Recursion as deep as the criteria's nesting, which the loader limits.
bool evaluate(const Plan& plan, std::uint32_t index, const Value* row) {
  // The nodes lie in one array, each followed by its span descendants. For an And at 4 with span
  // 4, a comparison at 5 and an Or at 6 with span 2, the loop visits 5 and 6, then steps over 7
  // and 8 to the end at 9.
  const Cond& c = plan.conds[index];
  if (c.node == Cond::Compare || c.node == Cond::CompareColumns) return compare(plan, c, row);
  const bool any = c.node == Cond::Or;
  const std::uint32_t end = index + 1 + c.span;
  for (std::uint32_t k = index + 1; k < end; k += 1 + plan.conds[k].span) {
    const Cond& kid = plan.conds[k];
    const bool met = kid.span == 0 ? compare(plan, kid, row) : evaluate(plan, k, row);
    // An Or is settled by the first kid that holds, an And by the first that does not. With no kid
    // settling it, the Or is false and the And true.
    if (met == any) return any;
  }
  return !any;
}

// The first context whose condition holds decides, so the order of contexts matters. Without one
// the fallback applies, and without a fallback the raw value passes through unchanged.
double engineering(const Plan& plan, const Op& op, double raw, const Value* row) {
  const Calibration& cal = plan.calibrations[static_cast<std::size_t>(op.calibration)];
  for (const auto& [cond, calibrator] : cal.contexts) {
    if (evaluate(plan, cond, row))
      return calibrate(plan.calibrators[static_cast<std::size_t>(calibrator)], raw);
  }
  if (cal.fallback >= 0)
    return calibrate(plan.calibrators[static_cast<std::size_t>(cal.fallback)], raw);
  return raw;
}

// Returns the first range that contains the raw value, both ends included, or -1. Unsigned values
// need their own loop: the limits are stored as int64 bit patterns, so a limit of 2^64 - 1 reads
// as -1 until cast back.
std::int64_t labelIndex(const Parameter& p, const Value::Number& raw) {
  const std::vector<Label>& labels = p.labels;
  if (p.raw == Kind::Unsigned) {
    for (std::size_t k = 0; k < labels.size(); ++k) {
      if (raw.u >= static_cast<std::uint64_t>(labels[k].value) &&
          raw.u <= static_cast<std::uint64_t>(labels[k].maxValue)) {
        return static_cast<std::int64_t>(k);
      }
    }
  } else {
    for (std::size_t k = 0; k < labels.size(); ++k) {
      if (raw.i >= labels[k].value && raw.i <= labels[k].maxValue) {
        return static_cast<std::int64_t>(k);
      }
    }
  }
  return -1;
}

// One run over a packet: the cursor, and where a read failed.
struct Cursor {
  const Plan& plan;
  const std::uint8_t* data;
  std::size_t size;
  // The packet's end in bits. Reads keep pos at or below it, so limit - pos cannot wrap; that is
  // why the checks subtract instead of adding to pos.
  std::uint64_t limit;
  std::uint64_t pos;
  Value* row;
  // Must not be reallocated during a run, since values already in the row may point into it.
  std::uint8_t* room;
  std::size_t roomUsed;
  Reason reason;
  int parameter;

  bool failed(Reason r, int p) {
    reason = r;
    parameter = p;
    return false;
  }

  // The bytes of a field of `bits` bits at pos: in the packet when it starts and ends on a
  // byte, otherwise shifted into room (a field's bytes never outnumber its bits).
  const std::uint8_t* bytesAt(std::uint64_t at, std::uint64_t bits) {
    if ((at & 7) == 0 && (bits & 7) == 0) return data + (at >> 3);
    std::uint8_t* out = room + roomUsed;
    const std::size_t n = static_cast<std::size_t>((bits + 7) >> 3);
    for (std::size_t k = 0; k < n; ++k) {
      // The last byte takes the bits left over, moved to its top: 12 bits from bit 4 make one full
      // byte, then 4 bits shifted left by 4 over zeros.
      const unsigned take = static_cast<unsigned>(std::min<std::uint64_t>(8, bits - 8 * k));
      out[k] = static_cast<std::uint8_t>(readBits(data, size, at + 8 * k, take) << (8 - take));
    }
    roomUsed += n;
    return out;
  }

  // The size in bits that a parameter of the row gives a field.
  bool dynamicBits(const Op& op, std::uint64_t& bits) {
    const Value& s = row[op.sizeColumn];
    // Present means read earlier in this packet or marked so by it; the size's parameter has to
    // come before the field that uses it.
    if (!s.present) return failed(Reason::SizeAbsent, op.parameter);
    const Value::Number& n = side(s, op.sizeFromEng);
    // The exact path computes slope * value + intercept in 128 bits: slope 8, intercept -16 and a
    // field value of 10 give 64 bits.
    if (op.sizeExact && isInteger(op.sizeOperand)) {
      const __int128 b =
          static_cast<__int128>(op.slopeInt) * integerOf(n, op.sizeOperand) + op.interceptInt;
      if (b < 0) return failed(Reason::BadSize, op.parameter);
      // A size beyond the packet becomes limit + 1, which is still too long for it and keeps the
      // cast to 64 bits from losing high bits.
      bits = b > static_cast<__int128>(limit) ? limit + 1 : static_cast<std::uint64_t>(b);
      return true;
    }
    const long double b = op.slope * floatOf(n, op.sizeOperand) + op.intercept;
    // Written as !(b >= 0) so that NaN is refused along with negative sizes; a fractional number
    // of bits is refused too.
    if (!(b >= 0) || b != std::floor(b)) return failed(Reason::BadSize, op.parameter);
    bits = b > static_cast<long double>(limit) ? limit + 1 : static_cast<std::uint64_t>(b);
    return true;
  }

  // The bits of an integer or float field, in the order of its byte order.
  template <bool Checked>
  bool take(const Op& op, std::uint64_t& x) {
    const unsigned bits = static_cast<unsigned>(op.bits);
    // Checked is false only when run() has found room for the whole segment, and the test then
    // costs nothing.
    if (Checked && op.bits > limit - pos) return failed(Reason::RunsPastEnd, op.parameter);
    x = readBits(data, size, pos, bits);
    pos += bits;
    if (op.littleEndian) x = swapBytes(x, bits);
    return true;
  }

  template <bool Checked>
  bool readInteger(const Op& op, Value& v) {
    const unsigned bits = static_cast<unsigned>(op.bits);
    std::uint64_t x;
    if (!take<Checked>(op, x)) return false;
    const std::uint64_t sign = std::uint64_t(1) << (bits - 1);
    switch (op.intCoding) {
      case IntCoding::Unsigned:
        v.raw.u = x;
        break;
      case IntCoding::TwosComplement:
        v.raw.i = signExtend(x, bits);
        break;
      case IntCoding::SignMagnitude:
        // The bits below the sign are the magnitude: the 4 bits 1011 give -3, and a negative zero
        // gives 0.
        v.raw.i =
            (x & sign) ? -static_cast<std::int64_t>(x & (sign - 1)) : static_cast<std::int64_t>(x);
        break;
      case IntCoding::OnesComplement: {
        // The mask clears the bits above the field that ~x sets: the 4 bits 1100 invert to 0011
        // and give -3.
        const std::uint64_t mask = bits == 64 ? ~std::uint64_t(0) : (sign << 1) - 1;
        v.raw.i = (x & sign) ? -static_cast<std::int64_t>(~x & mask) : static_cast<std::int64_t>(x);
        break;
      }
    }
    // Set before calibrating, because a context's condition may compare this parameter's own raw
    // value, and compare() takes an absent one as unmet.
    v.present = true;
    if (op.calibration >= 0) {
      // Calibration works in double, which is exact for integers up to 2^53; the raw value keeps
      // all its bits.
      const double raw = op.intCoding == IntCoding::Unsigned ? static_cast<double>(v.raw.u)
                                                             : static_cast<double>(v.raw.i);
      v.eng.f = engineering(plan, op, raw, row);
      return true;
    }
    switch (op.eng) {
      case Kind::Float:
        v.eng.f = op.intCoding == IntCoding::Unsigned ? static_cast<double>(v.raw.u)
                                                      : static_cast<double>(v.raw.i);
        break;
      case Kind::Label:
        v.eng.i = labelIndex(plan.parameters[static_cast<std::size_t>(op.parameter)], v.raw);
        break;
      case Kind::Boolean:
        v.eng.u = v.raw.u != 0;
        break;
      default:
        v.eng = v.raw;
        break;
    }
    return true;
  }

  template <bool Checked>
  bool readFloat(const Op& op, Value& v) {
    const unsigned bits = static_cast<unsigned>(op.bits);
    std::uint64_t x;
    if (!take<Checked>(op, x)) return false;
    if (op.floatCoding == FloatCoding::Mil1750a) {
      v.raw.f = mil1750a(x, bits);
    } else if (bits == 32) {
      // The low 32 bits are the float's bit pattern, copied rather than converted; widening it to
      // double changes no value.
      const std::uint32_t w = static_cast<std::uint32_t>(x);
      float f;
      std::memcpy(&f, &w, 4);
      v.raw.f = f;
    } else {
      std::memcpy(&v.raw.f, &x, 8);
    }
    v.present = true;
    v.eng.f = op.calibration >= 0 ? engineering(plan, op, v.raw.f, row) : v.raw.f;
    return true;
  }

  bool readBytes(const Op& op, Value& v) {
    // First finds the value's length in bits for each way of sizing, then checks it against the
    // packet once, places the bytes and moves the cursor.
    std::uint64_t bits = op.bits;
    std::uint64_t consumed = 0;  // beyond the value: a terminator
    switch (op.sizeFrom) {
      case SizeFrom::Fixed:
        break;
      case SizeFrom::Dynamic:
        if (!dynamicBits(op, bits)) return false;
        // A string must be whole bytes; a binary field may end within a byte, and its last byte is
        // then padded.
        if (op.kind == OpKind::String && bits % 8 != 0) {
          return failed(Reason::BadSize, op.parameter);
        }
        break;
      case SizeFrom::Leading: {
        // Here op.bits is the width of the size tag, not of the text. It needs its own check
        // because the tag is read before the text's length is known. The tag counts bytes: 5 means
        // 40 bits of text.
        if (op.bits > limit - pos) return failed(Reason::RunsPastEnd, op.parameter);
        const std::uint64_t n = readBits(data, size, pos, static_cast<unsigned>(op.bits));
        pos += op.bits;
        bits = 8 * n;
        break;
      }
      case SizeFrom::Terminated: {
        // The bytes up to the terminator, which ends the field within its most bits.
        std::uint64_t end = limit;
        // A maxBits of 0 sets no limit but the packet's end. The terminator itself has to fit
        // within the limit.
        if (op.maxBits && op.maxBits < end - pos) end = pos + op.maxBits;
        std::uint64_t at = pos;
        bool found = false;
        // On a byte boundary memchr can search the packet directly; otherwise each candidate byte
        // is put together from the bits, in steps of 8 from the field's start.
        if ((pos & 7) == 0) {
          const std::uint8_t* b = data + (pos >> 3);
          const std::size_t n = static_cast<std::size_t>((end - pos) >> 3);
          const void* t = std::memchr(b, op.terminator, n);
          if (t) {
            at = pos + 8 * static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(t) - b);
            found = true;
          }
        } else {
          for (; at + 8 <= end; at += 8) {
            if (readBits(data, size, at, 8) == op.terminator) {
              found = true;
              break;
            }
          }
        }
        if (!found) return failed(Reason::RunsPastEnd, op.parameter);
        bits = at - pos;
        // The terminator is passed over but left out of the value: for two characters and a
        // terminator, bits is 16 and the cursor moves 24.
        consumed = 8;
        break;
      }
    }
    // Tested in two steps, so that the second subtraction is reached only when bits fits and
    // cannot wrap.
    if (bits > limit - pos || consumed > limit - pos - bits) {
      return failed(Reason::RunsPastEnd, op.parameter);
    }
    v.bytes = bytesAt(pos, bits);
    v.size = static_cast<std::uint32_t>((bits + 7) >> 3);
    // Shortens only the value. The cursor still moves over the whole field, so the next entry
    // starts where the field ends.
    if (op.terminated && op.sizeFrom != SizeFrom::Terminated) {
      // A terminator ends the text within its field.
      const void* t = std::memchr(v.bytes, op.terminator, v.size);
      if (t) v.size = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(t) - v.bytes);
    }
    pos += bits + consumed;
    v.present = true;
    return true;
  }

  // A segment of fixed-size reads with room for all of them is read without a check per
  // field; any other with one.
  bool run(const Segment& s) {
    // One comparison here replaces the check before each number in the segment.
    if (s.fixed && s.fixedBits <= limit - pos) return runOps<false>(s);
    return runOps<true>(s);
  }

  // WARNING: the inner loop of every decode: benchmark any change (make bench, the XTCE decode
  // rate of bench/RESULTS.md).
  template <bool Checked>
  bool runOps(const Segment& s) {
    const Op* ops = plan.ops.data();
    for (std::uint32_t i = s.opBegin; i < s.opEnd; ++i) {
      const Op& op = ops[i];
      Value& v = row[op.column];
      switch (op.kind) {
        // Plain unsigned fields are read in the loop itself, without the coding, byte order and
        // calibration steps of readInteger(); eng is the same number as raw.
        case OpKind::Unsigned: {
          if (Checked && op.bits > limit - pos) return failed(Reason::RunsPastEnd, op.parameter);
          const std::uint64_t x = readBits(data, size, pos, static_cast<unsigned>(op.bits));
          pos += op.bits;
          v.raw.u = x;
          v.eng.u = x;
          v.present = true;
          break;
        }
        case OpKind::Ieee:
        case OpKind::Float:
          if (!readFloat<Checked>(op, v)) return false;
          break;
        case OpKind::Integer:
          if (!readInteger<Checked>(op, v)) return false;
          break;
        case OpKind::String:
        case OpKind::Binary:
          if (!readBytes(op, v)) return false;
          break;
        case OpKind::Skip:
          // Checked even in an unchecked run. No parameter belongs to a gap, so -1 is reported and
          // reasonText() says "an entry".
          if (op.bits > limit - pos) return failed(Reason::RunsPastEnd, -1);
          pos += op.bits;
          break;
        case OpKind::Include:
          // The condition sees the row as read so far. When it fails, the next op.skip operations
          // are passed over, nested Includes among them.
          if (!evaluate(plan, op.cond, row)) {
            for (std::uint32_t k = i + 1; k <= i + op.skip; ++k) {
              const Op& skipped = ops[k];
              // The row is reused from packet to packet, so a column left out must be marked
              // absent or it would show an earlier packet's value. Operations not marked first
              // leave present as it is.
              if (skipped.kind != OpKind::Skip && skipped.kind != OpKind::Include &&
                  skipped.first) {
                row[skipped.column].present = false;
              }
            }
            // The loop's own increment adds the last step: at i = 4 with skip 2, operations 5 and
            // 6 are passed over and 7 comes next.
            i += op.skip;
          }
          break;
      }
    }
    return true;
  }
};

}  // namespace

// Sizes the row once for the plan's widest container, so decode() need not grow it. Only
// references to the definition and its plan are kept.
Decoder::Decoder(const Definition& definition, const std::string& root)
    : definition_(definition),
      plan_(definition.plan()),
      root_(definition.container(root)),
      row_(plan_.maxColumns, Value{}),
      columns_(plan_.containers.size()),
      columnsKnown_(plan_.containers.size(), 0) {
  // Walks from the root up through its bases, then reverses, because decode() must read the
  // topmost container's entries first.
  for (int c = root_; c >= 0; c = plan_.containers[static_cast<std::size_t>(c)].base)
    rootChain_.push_back(c);
  std::reverse(rootChain_.begin(), rootChain_.end());
}

const Result& Decoder::decode(const std::uint8_t* data, std::size_t size) {
  result_ = Result();
  Result& r = result_;
  // Bytes 4 and 5 of a CCSDS primary header hold the length of the data after the 6 header bytes,
  // less one, hence + 7: a field of 9 means 16 bytes in all. The size < 6 test comes first so that
  // both bytes exist.
  if (size < 6 || static_cast<std::size_t>((data[4] << 8 | data[5]) + 7) > size) {
    r.reason = Reason::CutShort;
    r.container = root_;
    return r;
  }
  // From here on size is the declared length, so surplus bytes in the buffer cannot be read as
  // fields.
  size = static_cast<std::size_t>((data[4] << 8 | data[5]) + 7);
  // One byte of room per bit of the packet is enough, as the cursor does not go back and a field
  // takes no more bytes than bits. It is grown before the cursor takes its address.
  if (room_.size() < 8 * size + 8) room_.resize(8 * size + 8);
  Cursor cursor{
      plan_, data,         size, 8 * static_cast<std::uint64_t>(size), 0, row_.data(), room_.data(),
      0,     Reason::None, -1};
  // Each failure past the header check ends here. The result's row stays null and leaf stays -1;
  // parameter is -1 unless a read failed.
  const auto stop = [&](Reason reason, int container) -> const Result& {
    r.reason = reason;
    r.container = container;
    r.parameter = cursor.parameter;
    r.bitsUsed = cursor.pos;
    return r;
  };
  for (std::size_t k = 0; k < rootChain_.size(); ++k) {
    const int c = rootChain_[k];
    const Segment& s = plan_.segments[static_cast<std::size_t>(c)];
    // A container's criteria are tested after its base's entries are read and before its own,
    // since they compare values already in the row. The topmost container has no base to restrict.
    if (k > 0 && s.criteria >= 0 &&
        !evaluate(plan_, static_cast<std::uint32_t>(s.criteria), row_.data())) {
      return stop(Reason::RootMismatch, c);
    }
    if (!cursor.run(s)) return stop(cursor.reason, c);
  }
  int c = root_;
  // Each round picks the one inheritor whose criteria hold, reads its entries and goes on from
  // there, so deeper criteria can use what was just read. An inheritor without criteria matches
  // any packet.
  for (;;) {
    int match = -1;
    for (const int kid : plan_.containers[static_cast<std::size_t>(c)].inheritors) {
      const std::int64_t criteria = plan_.segments[static_cast<std::size_t>(kid)].criteria;
      if (criteria >= 0 && !evaluate(plan_, static_cast<std::uint32_t>(criteria), row_.data())) {
        continue;
      }
      // The search goes on after a match in order to find a second one: two matches are an error,
      // not a choice by definition order.
      if (match >= 0) {
        r.other = match;
        r.otherSecond = kid;
        return stop(Reason::SeveralMatch, c);
      }
      match = kid;
    }
    // With no match, a concrete container is itself the leaf, while an abstract one cannot be and
    // fails the packet.
    if (match < 0) {
      if (plan_.segments[static_cast<std::size_t>(c)].abstract)
        return stop(Reason::NoInheritorMatches, c);
      break;
    }
    c = match;
    if (!cursor.run(plan_.segments[static_cast<std::size_t>(c)])) return stop(cursor.reason, c);
  }
  r.leaf = c;
  r.container = c;
  r.row = row_.data();
  // Counts the columns down to this leaf. Those beyond it in the row can still hold an earlier
  // packet's values and must not be read.
  r.columns = plan_.segments[static_cast<std::size_t>(c)].columnsEnd;
  r.bitsUsed = cursor.pos;
  return r;
}

// leaf must be a container index, not the -1 of a failed result. The outer vector has its full
// size from the constructor, so references returned earlier stay valid as other leaves are filled
// in.
const std::vector<Column>& Decoder::columns(int leaf) {
  if (!columnsKnown_[static_cast<std::size_t>(leaf)]) {
    columns_[static_cast<std::size_t>(leaf)] = definition_.columns(leaf);
    columnsKnown_[static_cast<std::size_t>(leaf)] = 1;
  }
  return columns_[static_cast<std::size_t>(leaf)];
}

std::string Decoder::reasonText(const Result& r) const {
  // Usable only with an index that is set, so each case below names just the containers that
  // decode() fills in for that reason. The result has to come from a decoder of the same
  // definition.
  const auto name = [&](int c) {
    return "'" + plan_.containers[static_cast<std::size_t>(c)].name + "'";
  };
  const auto entry = [&]() {
    return r.parameter >= 0
               ? "parameter '" + plan_.parameters[static_cast<std::size_t>(r.parameter)].name + "'"
               : std::string("an entry");
  };
  switch (r.reason) {
    case Reason::None:
      return std::string();
    case Reason::CutShort:
      return "cut short: fewer bytes than its primary header gives";
    case Reason::NoInheritorMatches:
      return "no inheritor of container " + name(r.container) + " matches";
    case Reason::SeveralMatch:
      return "more than one inheritor of container " + name(r.container) + " matches (" +
             name(r.other) + " and " + name(r.otherSecond) + ")";
    case Reason::RunsPastEnd:
      return entry() + " of container " + name(r.container) + " runs past the end of the packet";
    case Reason::BadSize:
      return "the size of " + entry() + " of container " + name(r.container) +
             " is negative, or not a whole number of bits (of bytes for a string)";
    case Reason::SizeAbsent:
      return "the size of " + entry() + " of container " + name(r.container) +
             " comes from a parameter the packet does not hold";
    case Reason::RootMismatch:
      return "the packet does not meet the restriction criteria of container " + name(r.container);
  }
  return std::string();
}

}  // namespace xtce

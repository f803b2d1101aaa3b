// The numeric fields of formatted lines: the I edit of 32-bit integers and the E edit
// of doubles under the scale factor 1 (one digit before the point, d after it).
//
// A field is exactly w bytes of ASCII, right-justified and filled with blanks on the
// left; a value whose characters do not fit gives w asterisks. The edits keep no state.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "textio/textio.h"

namespace textio {
namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t exponent_bits = std::uint64_t{0x7ff} << 52;
constexpr std::uint64_t fraction_bits = (std::uint64_t{1} << 52) - 1;

// Blanks, then the text at the right end; w asterisks when the text is longer than w.
void right_justify(const char* text, int length, int w, char* field) {
  if (length > w) {
    std::memset(field, '*', static_cast<std::size_t>(w));
    return;
  }
  std::memset(field, ' ', static_cast<std::size_t>(w - length));
  std::memcpy(field + (w - length), text, static_cast<std::size_t>(length));
}

// The body of the E edit of a finite, non-negative magnitude: D0, the point, D1 … Dd
// and the four-character exponent part (E+00, E-05, +100, -324); returns its length.
// out must hold d + 16 bytes.
//
// The digits come from the standard library's scientific conversion with a precision,
// which rounds the double's exact value to d + 1 significant digits, halfway cases to
// the even digit, in integer arithmetic alone: the processor's rounding mode never
// enters. It writes "D.DDDe+XX" ("De+XX" for d = 0) with two or three exponent digits;
// only the exponent is laid out anew here.
int exponential_body(double magnitude, int d, char* out) {
  char* const end = out + d + 16;
  // The mantissa goes in one byte further on, so that a point can still be put after
  // D0 when d is 0 and the conversion writes none.
  const auto [last, ec] =
      std::to_chars(out + 1, end, magnitude, std::chars_format::scientific, d);
  if (ec != std::errc{}) return -1;  // cannot happen: the buffer holds every form

  const char* letter = static_cast<const char*>(std::memchr(out + 1, 'e', last - out - 1));
  const int mantissa_length = static_cast<int>(letter - (out + 1));
  char* p;
  if (d == 0) {
    out[0] = out[1];
    out[1] = '.';
    p = out + 2;
  } else {
    std::memmove(out, out + 1, static_cast<std::size_t>(mantissa_length));
    p = out + mantissa_length;
  }

  const char exponent_sign = letter[1];
  const char* exponent_digits = letter + 2;
  const int exponent_length = static_cast<int>(last - exponent_digits);
  if (exponent_length >= 3) {
    // |e| ≥ 100: the sign and three digits, no letter. A double's exponent never has
    // more than three digits.
    *p++ = exponent_sign;
    std::memmove(p, exponent_digits, 3);
    p += 3;
  } else {
    *p++ = 'E';
    *p++ = exponent_sign;
    *p++ = exponent_digits[0];
    *p++ = exponent_digits[1];
  }
  return static_cast<int>(p - out);
}

}  // namespace

void edit_integer(std::int32_t value, int w, char* field) {
  if (w <= 0) return;
  // The magnitude in unsigned 32-bit arithmetic, where the most negative value's
  // magnitude still fits.
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;

  char text[11];  // a sign and ten digits
  char* const end = text + sizeof text;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  right_justify(p, static_cast<int>(end - p), w, field);
}

void edit_exponential(double value, int w, int d, bool minus_zero, char* field) {
  if (w <= 0) return;
  if (d < 0) d = 0;

  // The sign bit and the class are read from the bits, so that a NaN's sign, a
  // negative zero and the magnitude need no floating-point operation at all.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits & sign_bit) != 0;
  const std::uint64_t magnitude_bits = bits & ~sign_bit;

  if ((magnitude_bits & exponent_bits) == exponent_bits) {
    if ((magnitude_bits & fraction_bits) != 0) {
      right_justify("NaN", 3, w, field);  // whatever its sign and payload
    } else if (negative) {
      right_justify("-Infinity", 9, w, field);
    } else {
      right_justify("Infinity", 8, w, field);
    }
    return;
  }

  // A negative zero shows its minus sign only when the run asks for it.
  const bool show_minus = negative && (magnitude_bits != 0 || minus_zero);

  // The body is at most d + 7 bytes; the fields of the program (d = 3 and 9) stay on
  // the stack.
  constexpr int local_digits = 48;
  char local[local_digits + 17];
  std::unique_ptr<char[]> large;
  char* body = local + 1;
  if (d > local_digits) {
    large = std::make_unique<char[]>(static_cast<std::size_t>(d) + 17);
    body = large.get() + 1;
  }
  int length = exponential_body(std::bit_cast<double>(magnitude_bits), d, body);
  if (length < 0) {
    std::memset(field, '*', static_cast<std::size_t>(w));
    return;
  }
  if (show_minus) {
    *--body = '-';
    ++length;
  }
  right_justify(body, length, w, field);
}

}  // namespace textio

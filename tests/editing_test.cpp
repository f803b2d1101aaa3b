// The I3 field and the 1P E12.3 and 1P E18.9 fields: the sample fields, the overflow
// form, complex values side by side, the digits of many doubles against an exact
// decimal expansion worked out here with big integers, and the independence of every
// field from the processor's rounding mode.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "textio/textio.h"

namespace {

// One edit into a buffer with a guard byte behind the field: the edit must write
// exactly w bytes, no more.
std::string e_field(double x, int w, int d, bool minus_zero = true) {
  std::string buffer(static_cast<std::size_t>(w) + 1, '#');
  textio::edit_exponential(x, w, d, minus_zero, buffer.data());
  EXPECT_EQ(buffer.back(), '#') << "E" << w << "." << d << " wrote past its field";
  buffer.pop_back();
  return buffer;
}

std::string i_field(std::int32_t value, int w) {
  std::string buffer(static_cast<std::size_t>(w) + 1, '#');
  textio::edit_integer(value, w, buffer.data());
  EXPECT_EQ(buffer.back(), '#') << "I" << w << " wrote past its field";
  buffer.pop_back();
  return buffer;
}

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::string hex(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// ---- Sample fields ----------------------------------------------------------------

struct sample {
  const char* what;
  double value;
  int blanks12;
  const char* text12;
  int blanks18;
  const char* text18;
};

// Where a value is the double nearest to a decimal number, it is given by its bits;
// the comment tells on which side of the decimal it lies.
const sample samples[] = {
    {"0", 0.0, 3, "0.000E+00", 3, "0.000000000E+00"},
    {"negative zero", -0.0, 2, "-0.000E+00", 2, "-0.000000000E+00"},
    {"1", 1.0, 3, "1.000E+00", 3, "1.000000000E+00"},
    {"0.5", 0.5, 3, "5.000E-01", 3, "5.000000000E-01"},
    {"-2.5", -2.5, 2, "-2.500E+00", 2, "-2.500000000E+00"},
    // 0.1000000000000000055511…, above
    {"nearest to 0.1", 0x1.999999999999ap-4, 3, "1.000E-01", 3, "1.000000000E-01"},
    // 0.3333333333333333148…, below
    {"nearest to 1/3", 0x1.5555555555555p-2, 3, "3.333E-01", 3, "3.333333333E-01"},
    // 6.666666666666666647…e-6, below
    {"nearest to 2/3e-5", 0x1.bf647612f3696p-18, 3, "6.667E-06", 3, "6.666666667E-06"},
    // 9.999499999999999388…, below: not a halfway case in E12.3
    {"nearest to 9.9995", 0x1.3ffbe76c8b439p+3, 3, "9.999E+00", 3, "9.999500000E+00"},
    // 9.999599999999999155…, below
    {"nearest to 9.9996", 0x1.3ffcb923a29c7p+3, 3, "1.000E+01", 3, "9.999600000E+00"},
    {"9999.5, odd tie", 9999.5, 3, "1.000E+04", 3, "9.999500000E+03"},
    {"1.0625, even tie", 1.0625, 3, "1.062E+00", 3, "1.062500000E+00"},
    {"1.1875, odd tie", 1.1875, 3, "1.188E+00", 3, "1.187500000E+00"},
    {"1.0009765625, even tie in E18.9", 1.0009765625, 3, "1.001E+00", 3, "1.000976562E+00"},
    {"1.0029296875, odd tie in E18.9", 1.0029296875, 3, "1.003E+00", 3, "1.002929688E+00"},
    // 1.00000000000000001590…e100, above
    {"nearest to 1e100", 0x1.249ad2594c37dp+332, 3, "1.000+100", 3, "1.000000000+100"},
    // -1.00000000000000001999…e-100, beyond it
    {"nearest to -1e-100", -0x1.bff2ee48e053p-333, 2, "-1.000-100", 2, "-1.000000000-100"},
    // 9.99959999999999961733…e99, below
    {"nearest to 9.9996e99", 0x1.2497d34d8f222p+332, 3, "1.000+100", 3, "9.999600000E+99"},
    // 9.99960000000000014387…e-100, above
    {"nearest to 9.9996e-100", 0x1.17f4f702241b8p-329, 3, "1.000E-99", 3, "9.999600000-100"},
    {"largest finite", std::numeric_limits<double>::max(), 3, "1.798+308", 3, "1.797693135+308"},
    {"smallest normal", std::numeric_limits<double>::min(), 3, "2.225-308", 3, "2.225073859-308"},
    {"smallest subnormal", std::numeric_limits<double>::denorm_min(), 3, "4.941-324", 3,
     "4.940656458-324"},
    {"positive infinity", std::numeric_limits<double>::infinity(), 4, "Infinity", 10, "Infinity"},
    {"negative infinity", -std::numeric_limits<double>::infinity(), 3, "-Infinity", 9,
     "-Infinity"},
    {"quiet NaN", std::numeric_limits<double>::quiet_NaN(), 9, "NaN", 15, "NaN"},
    {"negative quiet NaN", from_bits(0xfff8000000000000), 9, "NaN", 15, "NaN"},
    {"signalling NaN with a payload", from_bits(0x7ff0000000000001), 9, "NaN", 15, "NaN"},
    {"negative NaN with a payload", from_bits(0xfff123456789abcd), 9, "NaN", 15, "NaN"},
};

TEST(Editing, SampleFieldsOfBothWidths) {
  for (const sample& s : samples) {
    SCOPED_TRACE(std::string(s.what) + " (" + hex(s.value) + ")");
    EXPECT_EQ(e_field(s.value, 12, 3), blanks(s.blanks12) + s.text12);
    EXPECT_EQ(e_field(s.value, 18, 9), blanks(s.blanks18) + s.text18);
  }
}

TEST(Editing, NegativeZeroWithoutItsSignWhenNotAsked) {
  EXPECT_EQ(e_field(-0.0, 12, 3, false), "   0.000E+00");
  EXPECT_EQ(e_field(-0.0, 18, 9, false), "   0.000000000E+00");
  // Only the zero loses its sign.
  EXPECT_EQ(e_field(-2.5, 12, 3, false), "  -2.500E+00");
  EXPECT_EQ(e_field(-std::numeric_limits<double>::denorm_min(), 12, 3, false), "  -4.941-324");
}

TEST(Editing, IntegerFieldsOfThreeColumns) {
  const struct {
    std::int32_t value;
    const char* field;
  } cases[] = {
      {1, "  1"},      {999, "999"}, {1000, "***"}, {INT32_MAX, "***"},
      {-1, " -1"},     {-99, "-99"}, {-100, "***"}, {INT32_MIN, "***"},
      {0, "  0"},      {7, "  7"},   {42, " 42"},   {-5, " -5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(i_field(c.value, 3), c.field) << c.value;
  }
}

TEST(Editing, MostNegativeIntegerGivesItsTenDigits) {
  EXPECT_EQ(i_field(INT32_MIN, 11), "-2147483648");
  EXPECT_EQ(i_field(INT32_MIN, 12), " -2147483648");
  EXPECT_EQ(i_field(INT32_MIN, 10), "**********");
  EXPECT_EQ(i_field(INT32_MAX, 10), "2147483647");
}

// A complex value takes two E edits in a row, real part first, with nothing between
// the two fields but the second one's leading blanks.
TEST(Editing, ComplexValueFieldsSideBySide) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double re, im;
    int w, d;
    const char* fields;
  } cases[] = {
      {1.0, -2.0, 12, 3, "   1.000E+00  -2.000E+00"},
      {inf, nan, 18, 9, "          Infinity               NaN"},
      {-0.0, 0.0, 18, 9, "  -0.000000000E+00   0.000000000E+00"},
  };
  for (const auto& c : cases) {
    std::string line(static_cast<std::size_t>(2 * c.w) + 1, '#');
    textio::edit_exponential(c.re, c.w, c.d, true, line.data());
    textio::edit_exponential(c.im, c.w, c.d, true, line.data() + c.w);
    EXPECT_EQ(line.back(), '#');
    line.pop_back();
    EXPECT_EQ(line, c.fields);
  }
}

// ---- An exact conversion, independent of the one under test ---------------------------

// A non-negative integer in base 10^9, least significant limb first.
struct big {
  std::vector<std::uint32_t> limbs;

  explicit big(std::uint64_t value) {
    do {
      limbs.push_back(static_cast<std::uint32_t>(value % 1000000000u));
      value /= 1000000000u;
    } while (value != 0);
  }

  // factor below 2^32, so that limb · factor + carry fits in 64 bits.
  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t t = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(t % 1000000000u);
      carry = t / 1000000000u;
    }
    while (carry != 0) {
      limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000u));
      carry /= 1000000000u;
    }
  }

  void multiply_by_power(std::uint32_t base, std::uint32_t chunk, int chunk_exponent,
                         int exponent) {
    for (; exponent >= chunk_exponent; exponent -= chunk_exponent) multiply(chunk);
    for (; exponent > 0; --exponent) multiply(base);
  }

  std::string decimal() const {
    std::string text = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
      const std::string part = std::to_string(limbs[i]);
      text += std::string(9 - part.size(), '0') + part;
    }
    return text;
  }
};

// The E field of a finite double, built from its exact decimal expansion: the double
// is m · 2^q with integer m, so its value is the integer m · 2^q when q ≥ 0, and
// m · 5^-q / 10^-q when q < 0; either way the decimal digits of one integer with the
// point shifted. Those digits are rounded to d + 1 significant ones, halfway cases to
// the even digit.
std::string reference_field(double x, int w, int d) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);

  std::string digits;  // D0 … Dd
  int exponent = 0;
  if (biased == 0 && fraction == 0) {
    digits.assign(static_cast<std::size_t>(d) + 1, '0');
  } else {
    const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
    const int q = (biased == 0 ? 1 : biased) - 1075;
    big n(m);
    int shift = 0;  // value = n · 10^-shift
    if (q >= 0) {
      n.multiply_by_power(2, 1u << 29, 29, q);
    } else {
      n.multiply_by_power(5, 1220703125u, 13, -q);  // 5^13
      shift = -q;
    }
    const std::string exact = n.decimal();
    exponent = static_cast<int>(exact.size()) - 1 - shift;

    const std::size_t keep = static_cast<std::size_t>(d) + 1;
    digits = exact.substr(0, keep);
    digits.resize(keep, '0');
    bool up = false;
    if (exact.size() > keep) {
      const char first = exact[keep];
      const bool rest_nonzero = exact.find_first_not_of('0', keep + 1) != std::string::npos;
      up = first > '5' || (first == '5' && (rest_nonzero || (digits.back() - '0') % 2 == 1));
    }
    if (up) {
      std::size_t i = keep;
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      if (i == 0) {
        digits = "1" + std::string(keep - 1, '0');
        ++exponent;
      } else {
        ++digits[i - 1];
      }
    }
  }

  std::string body = negative ? "-" : "";
  body += digits[0];
  body += '.';
  body += digits.substr(1);
  const int magnitude = std::abs(exponent);
  const char sign = exponent < 0 ? '-' : '+';
  char part[16];
  if (magnitude >= 100) {
    std::snprintf(part, sizeof part, "%c%03d", sign, magnitude);
  } else {
    std::snprintf(part, sizeof part, "E%c%02d", sign, magnitude);
  }
  body += part;
  return blanks(w - static_cast<int>(body.size())) + body;
}

TEST(Editing, ReferenceAgreesWithTheSampleFields) {
  // The reference itself is checked on the finite samples before it judges anything.
  for (const sample& s : samples) {
    if (!std::isfinite(s.value)) continue;
    SCOPED_TRACE(s.what);
    EXPECT_EQ(reference_field(s.value, 12, 3), blanks(s.blanks12) + s.text12);
    EXPECT_EQ(reference_field(s.value, 18, 9), blanks(s.blanks18) + s.text18);
  }
}

// Doubles whose exact value lies halfway between two numbers of d + 1 significant
// digits, that is, an integer K of d + 2 digits ending in 5 times 10^p. Such a value is
// a double only when K · 10^p = K · 5^p · 2^p has an odd part below 2^53: for p ≥ 0,
// K · 5^p < 2^53; for p < 0, 5^-p divides K. So halfway cases exist only between about
// 10^-15 and 10^22, and both kinds are made here.
std::vector<double> halfway_values(int d, std::mt19937_64& random, int count) {
  std::vector<double> values;
  const double two53 = 0x1p53;
  std::int64_t low = 1;
  for (int i = 0; i < d + 1; ++i) low *= 10;  // K lies in [low, 10 · low)
  const std::int64_t high = 10 * low;
  while (static_cast<int>(values.size()) < count) {
    if (random() % 2 == 0) {
      // p < 0: K = M · 5^k with M odd, the value M · 2^-k.
      std::int64_t five = 1;
      std::vector<std::int64_t> powers;
      while (five * 5 < high) powers.push_back(five *= 5);
      const int k = static_cast<int>(random() % powers.size());
      const std::int64_t p5 = powers[static_cast<std::size_t>(k)];
      const std::int64_t m_low = (low + p5 - 1) / p5, m_high = (high - 1) / p5;
      if (m_low > m_high) continue;
      std::int64_t m = m_low + static_cast<std::int64_t>(random() % (m_high - m_low + 1));
      if (m % 2 == 0) m = m + 1 <= m_high ? m + 1 : m - 1;
      if (m < m_low || m % 2 == 0) continue;
      values.push_back(std::ldexp(static_cast<double>(m), -(k + 1)));
    } else {
      // p ≥ 0: K = 10 · D + 5, the value K · 5^p · 2^p.
      const std::int64_t k_value =
          10 * (low / 10 + static_cast<std::int64_t>(random() % (low - low / 10))) + 5;
      const int p = static_cast<int>(random() % 24);
      double odd = static_cast<double>(k_value);
      bool fits = true;
      for (int i = 0; i < p && fits; ++i) {
        odd *= 5;  // exact while below 2^53
        fits = odd < two53;
      }
      if (!fits) continue;
      values.push_back(std::ldexp(odd, p));
    }
  }
  return values;
}

std::vector<double> sweep_values(int d, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<double> values;
  // Random bit patterns: every exponent alike, both signs.
  while (values.size() < 3000) {
    const double x = from_bits(random());
    if (std::isfinite(x)) values.push_back(x);
  }
  // Subnormals, down to the few-bit ones.
  for (int i = 0; i < 500; ++i) {
    const int length = 1 + static_cast<int>(random() % 52);
    std::uint64_t fraction = random() >> (64 - length);
    if (fraction == 0) fraction = 1;
    values.push_back(from_bits(fraction | (random() & (std::uint64_t{1} << 63))));
  }
  // Ties, and the doubles on either side of them.
  for (double h : halfway_values(d, random, 500)) {
    values.push_back(h);
    values.push_back(std::nextafter(h, 0.0));
    values.push_back(std::nextafter(h, std::numeric_limits<double>::infinity()));
    values.push_back(-h);
  }
  // Nearest doubles to decimals of d + 2 digits ending in 5, all over the range: they
  // lie within a hair of a tie, so only an exact conversion gets them right.
  for (int i = 0; i < 1000; ++i) {
    std::string text = std::to_string(1 + random() % 9) + ".";
    for (int j = 0; j < d; ++j) text += static_cast<char>('0' + random() % 10);
    text += "5e" + std::to_string(static_cast<int>(random() % 630) - 323);
    const double x = std::strtod(text.c_str(), nullptr);
    if (std::isfinite(x) && x != 0) values.push_back(x);
  }
  // Values just below powers of ten, where the rounding carries into the exponent.
  for (int e = -307; e <= 308; e += 7) {
    const double x = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    values.push_back(x);
    values.push_back(std::nextafter(x, 0.0));
  }
  return values;
}

TEST(Editing, SweepAgainstExactExpansion) {
  const struct {
    int w, d;
  } widths[] = {{12, 3}, {18, 9}};
  for (const auto& f : widths) {
    const std::vector<double> values = sweep_values(f.d, 20240601u + f.d);
    int failures = 0;
    for (double x : values) {
      const std::string want = reference_field(x, f.w, f.d);
      const std::string got = e_field(x, f.w, f.d);
      if (got != want && ++failures <= 10) {
        ADD_FAILURE() << "E" << f.w << "." << f.d << " of " << hex(x) << ": got \"" << got
                      << "\", want \"" << want << "\"";
      }
    }
    EXPECT_EQ(failures, 0) << "of " << values.size() << " values in E" << f.w << "." << f.d;
  }
}

// ---- Rounding mode ---------------------------------------------------------------

TEST(Editing, FieldsDoNotDependOnTheRoundingMode) {
  std::vector<double> values;
  for (const sample& s : samples) values.push_back(s.value);
  for (int d : {3, 9}) {
    const std::vector<double> sweep = sweep_values(d, 7u + d);
    values.insert(values.end(), sweep.begin(), sweep.begin() + 600);
    values.insert(values.end(), sweep.end() - 1500, sweep.end());
  }

  std::vector<std::string> nearest;
  for (double x : values) nearest.push_back(e_field(x, 12, 3) + e_field(x, 18, 9));

  const int saved = std::fegetround();
  const struct {
    int mode;
    const char* name;
  } modes[] = {{FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"}, {FE_TOWARDZERO, "toward zero"}};
  for (const auto& m : modes) {
    ASSERT_EQ(std::fesetround(m.mode), 0);
    int failures = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string got = e_field(values[i], 12, 3) + e_field(values[i], 18, 9);
      if (got != nearest[i] && ++failures <= 5) {
        ADD_FAILURE() << m.name << ", " << hex(values[i]) << ": \"" << got << "\" against \""
                      << nearest[i] << "\"";
      }
    }
    std::fesetround(saved);
    EXPECT_EQ(failures, 0) << "rounding " << m.name;
  }
}

}  // namespace

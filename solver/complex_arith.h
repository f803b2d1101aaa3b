// Complex arithmetic of the solvers, written out over the two doubles of a value.
//
// The solvers keep their complex numbers as pairs of doubles (real part first, as in
// std::complex<double> storage) and form every product, quotient, reciprocal, modulus
// and negation with the formulas below, never with the library's complex operators:
// these formulas fix every result bit for bit, down to the sign of a zero, and the
// library's operators promise neither the order of their roundings nor their
// treatment of zeros, infinities and NaNs. Every operation is rounded on its own in
// the order written (the build forbids contraction into fused multiply-adds), and no
// term is dropped because an operand happens to be 0 or 1.
#pragma once

#include <cmath>

namespace sub::cx {

struct value {
  double re;
  double im;
};

// u * v: the four real products are each rounded first, then one subtraction gives the
// real part and one addition the imaginary part.
inline value product(value u, value v) {
  const double rr = u.re * v.re;
  const double ii = u.im * v.im;
  const double ri = u.re * v.im;
  const double ir = u.im * v.re;
  return {rr - ii, ri + ir};
}

// u * v + z: the product is complete before its parts are added to those of z.
inline value product_plus(value u, value v, value z) {
  const value uv = product(u, v);
  return {uv.re + z.re, uv.im + z.im};
}

// -v: both sign bits inverted, exact also for zeros and NaNs.
inline value negated(value v) { return {-v.re, -v.im}; }

// (e, f) / (g, h) by Smith's method, without scaling. The test is strict, so equal
// magnitudes and a NaN in g or h take the second form. Nothing is tested or rescaled:
// a divisor with both parts zero gives r = 0 / 0 = NaN and so a NaN quotient, and an
// overflow is left to IEEE arithmetic.
inline value quotient(value dividend, value divisor) {
  const double e = dividend.re, f = dividend.im;
  const double g = divisor.re, h = divisor.im;
  if (std::fabs(h) > std::fabs(g)) {
    const double r = g / h;
    const double den = g * r + h;
    return {(e * r + f) / den, (f * r - e) / den};
  }
  const double r = h / g;
  const double den = h * r + g;
  return {(f * r + e) / den, (f - e * r) / den};
}

// 1 / v as the quotient of (1, +0) by v. The +0 of the dividend is not an idle term:
// r + 0 turns r = -0 into +0, 0 * r carries the sign of r (or gives NaN for an
// infinite or NaN r), and 0 - r is +0 for a zero r of either sign.
inline value reciprocal(value v) { return quotient({1.0, +0.0}, v); }

// The modulus of v by the platform's hypot: +inf when a part is infinite, even beside a
// NaN; NaN when a part is NaN and neither is infinite; no intermediate overflow.
inline double modulus(value v) { return std::hypot(v.re, v.im); }

}  // namespace sub::cx

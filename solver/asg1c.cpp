// asg1c: one complex system coef * x = rhs, by Gaussian elimination with partial
// pivoting on the modulus.
//
// std::complex<double> is only the storage here: every element is taken apart into its
// two doubles (the array-oriented access that the type guarantees: the real part of
// element p at double 2p, the imaginary part at 2p + 1) and all arithmetic is that of
// solver/complex_arith.h.
#include <complex>
#include <cstdint>
#include <utility>

#include "solver/complex_arith.h"
#include "solver/fast.h"
#include "solver/plain_loops.h"
#include "solver/sub.h"

namespace sub {

namespace {

// The complex zero: its real part starts every pivot search, the whole value every sum
// of the back substitution. Constant-initialised, never written.
constexpr std::complex<double> zero{+0.0, +0.0};

inline cx::value load(const double* d, std::int64_t pos) { return {d[2 * pos], d[2 * pos + 1]}; }

inline void store(double* d, std::int64_t pos, cx::value v) {
  d[2 * pos] = v.re;
  d[2 * pos + 1] = v.im;
}

inline void exchange(double* d, std::int64_t p, std::int64_t q) {
  std::swap(d[2 * p], d[2 * q]);
  std::swap(d[2 * p + 1], d[2 * q + 1]);
}

}  // namespace

namespace plain {

void factor_complex(std::complex<double>* coef, std::int32_t* piv, std::int64_t n) {
  double* const a = reinterpret_cast<double*>(coef);
  for (std::int64_t k = 0; k < n - 1; ++k) {
    const std::int64_t col_k = k * n;

    // Pivot search down column k on the moduli. "Not (largest >= t)" fails for a NaN
    // on either side: a NaN modulus takes the place and the next candidate takes it
    // back. A part that is infinite makes the modulus +inf even beside a NaN. Of equal
    // moduli the uppermost row stays.
    double largest = zero.real();
    std::int64_t p = k;
    for (std::int64_t i = k; i < n; ++i) {
      const double t = cx::modulus(load(a, i + col_k));
      if (!(largest >= t)) {
        largest = t;
        p = i;
      }
    }

    // Exchange the whole rows, the multipliers of earlier steps included.
    if (p != k) {
      for (std::int64_t j = 0; j < n; ++j) exchange(a, k + j * n, p + j * n);
    }
    piv[k] = static_cast<std::int32_t>(p + 1);

    // No test of the pivot: a zero or NaN pivot gives w = (NaN, NaN).
    const cx::value w = cx::reciprocal(load(a, k + col_k));

    // Multipliers: products with the reciprocal, stored with both parts negated.
    for (std::int64_t i = k + 1; i < n; ++i)
      store(a, i + col_k, cx::negated(cx::product(load(a, i + col_k), w)));

    // Trailing update, column by column down consecutive elements.
    for (std::int64_t j = k + 1; j < n; ++j) {
      const std::int64_t col_j = j * n;
      const cx::value akj = load(a, k + col_j);
      for (std::int64_t i = k + 1; i < n; ++i)
        store(a, i + col_j, cx::product_plus(akj, load(a, i + col_k), load(a, i + col_j)));
    }
  }
}

void solve_complex(const std::complex<double>* coef, const std::complex<double>* rhs,
                   std::complex<double>* xs, const std::int32_t* piv, std::int64_t n) {
  const double* const a = reinterpret_cast<const double*>(coef);
  const double* const b = reinterpret_cast<const double*>(rhs);
  double* const x = reinterpret_cast<double*>(xs);

  for (std::int64_t i = 0; i < n; ++i) store(x, i, load(b, i));

  // The interchanges of the factorisation, in the order they were made.
  for (std::int64_t i = 0; i < n - 1; ++i) {
    const std::int64_t p = static_cast<std::int64_t>(piv[i]) - 1;
    if (p != i) exchange(x, i, p);
  }

  // Forward elimination with the stored (negated) multipliers.
  for (std::int64_t k = 0; k < n - 1; ++k) {
    const std::int64_t col_k = k * n;
    const cx::value t = load(x, k);
    for (std::int64_t i = k + 1; i < n; ++i)
      store(x, i, cx::product_plus(load(a, i + col_k), t, load(x, i)));
  }

  // Back substitution: each sum is completed, subtracted once, and the difference
  // divided by the diagonal element.
  store(x, n - 1, cx::quotient(load(x, n - 1), load(a, (n - 1) + (n - 1) * n)));
  for (std::int64_t m = n - 2; m >= 0; --m) {
    cx::value s{zero.real(), zero.imag()};
    for (std::int64_t j = m + 1; j < n; ++j) s = cx::product_plus(load(a, m + j * n), load(x, j), s);
    const cx::value xm = load(x, m);
    store(x, m, cx::quotient({xm.re - s.re, xm.im - s.im}, load(a, m + m * n)));
  }
}

}  // namespace plain

namespace fast {

void asg1c_on(const kernels& k, std::complex<double>* coef, const std::complex<double>* rhs,
              std::complex<double>* x, std::int32_t* piv, const std::int32_t& n,
              const std::int32_t& mode) {
  const std::int64_t order = n;
  if (order <= 0) return;
  if (order == 1) {
    // Neither mode nor piv has any part in a system of one equation.
    store(reinterpret_cast<double*>(x), 0,
          cx::quotient(load(reinterpret_cast<const double*>(rhs), 0),
                       load(reinterpret_cast<const double*>(coef), 0)));
    return;
  }
  // The blocked kernels compute what the plain loops above compute, bit for bit, on the
  // same storage seen as pairs of doubles.
  if (mode == 1) k.factor_complex(reinterpret_cast<double*>(coef), piv, order);
  k.solve_complex(reinterpret_cast<const double*>(coef), reinterpret_cast<const double*>(rhs),
                  reinterpret_cast<double*>(x), piv, order);
}

}  // namespace fast

void asg1c(std::complex<double>* coef, const std::complex<double>* rhs, std::complex<double>* x,
           std::int32_t* piv, const std::int32_t& n, const std::int32_t& mode) {
  fast::asg1c_on(*fast::of(fast::best()), coef, rhs, x, piv, n, mode);
}

}  // namespace sub

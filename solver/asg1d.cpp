// asg1d: one real system coef * x = rhs, by Gaussian elimination with partial pivoting.
#include <cmath>
#include <cstdint>
#include <utility>

#include "solver/fast.h"
#include "solver/plain_loops.h"
#include "solver/sub.h"

namespace sub {

namespace plain {

void factor_real(double* a, std::int32_t* piv, std::int64_t n) {
  for (std::int64_t k = 0; k < n - 1; ++k) {
    double* const col_k = a + k * n;

    // Pivot search down column k. The test is written as "not (largest >= t)" because
    // that is what decides NaNs: it fails for a NaN on either side, so a NaN candidate
    // takes the place and the candidate after it takes it back. Of equal magnitudes the
    // uppermost row stays, and a column zero from row k down keeps p = k.
    double largest = +0.0;
    std::int64_t p = k;
    for (std::int64_t i = k; i < n; ++i) {
      const double t = std::fabs(col_k[i]);
      if (!(largest >= t)) {
        largest = t;
        p = i;
      }
    }

    // Exchange the whole rows, the multipliers of earlier steps included, so that they
    // stay with their equations.
    if (p != k) {
      for (std::int64_t j = 0; j < n; ++j) std::swap(a[k + j * n], a[p + j * n]);
    }
    piv[k] = static_cast<std::int32_t>(p + 1);

    // No test of the pivot: a zero gives an infinite r, a NaN a NaN, and both pass on
    // into the roots by IEEE arithmetic.
    const double r = 1.0 / col_k[k];

    // The multipliers are products with the reciprocal, not quotients by the pivot
    // (the last digits differ), stored with their sign inverted.
    for (std::int64_t i = k + 1; i < n; ++i) col_k[i] = -(col_k[i] * r);

    // Trailing update, column by column so that the inner loop runs down consecutive
    // elements; each product is rounded before the sum.
    for (std::int64_t j = k + 1; j < n; ++j) {
      double* const col_j = a + j * n;
      const double akj = col_j[k];
      for (std::int64_t i = k + 1; i < n; ++i) col_j[i] = col_k[i] * akj + col_j[i];
    }
  }
}

void solve_real(const double* a, const double* rhs, double* x, const std::int32_t* piv,
                std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) x[i] = rhs[i];

  // The interchanges of the factorisation, in the order they were made.
  for (std::int64_t i = 0; i < n - 1; ++i) {
    const std::int64_t p = static_cast<std::int64_t>(piv[i]) - 1;
    if (p != i) std::swap(x[i], x[p]);
  }

  // Forward elimination with the stored (negated) multipliers.
  for (std::int64_t k = 0; k < n - 1; ++k) {
    const double* const col_k = a + k * n;
    const double w = x[k];
    for (std::int64_t i = k + 1; i < n; ++i) x[i] = col_k[i] * w + x[i];
  }

  // Back substitution. Each sum starts at +0 and is subtracted once, and each root is a
  // true quotient by its diagonal element; so a root of -0 keeps its sign, which
  // subtracting the terms one by one would lose.
  x[n - 1] = x[n - 1] / a[(n - 1) + (n - 1) * n];
  for (std::int64_t m = n - 2; m >= 0; --m) {
    double sum = +0.0;
    for (std::int64_t j = m + 1; j < n; ++j) sum = x[j] * a[m + j * n] + sum;
    x[m] = (x[m] - sum) / a[m + m * n];
  }
}

}  // namespace plain

namespace fast {

void asg1d_on(const kernels& k, double* coef, const double* rhs, double* x, std::int32_t* piv,
              const std::int32_t& n, const std::int32_t& mode) {
  const std::int64_t order = n;
  if (order <= 0) return;
  if (order == 1) {
    // Neither mode nor piv has any part in a system of one equation.
    x[0] = rhs[0] / coef[0];
    return;
  }
  // The blocked kernels compute what the plain loops above compute, bit for bit.
  if (mode == 1) k.factor_real(coef, piv, order);
  k.solve_real(coef, rhs, x, piv, order);
}

}  // namespace fast

void asg1d(double* coef, const double* rhs, double* x, std::int32_t* piv, const std::int32_t& n,
           const std::int32_t& mode) {
  fast::asg1d_on(*fast::of(fast::best()), coef, rhs, x, piv, n, mode);
}

}  // namespace sub

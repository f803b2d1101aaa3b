// The solvers as plain loops: Gaussian elimination with partial pivoting, every
// operation in the one order that fixes the bits of the factors and the roots.
//
// asg1d and asg1c dispatch on n and run these for n >= 2. They are kept as functions
// of their own so that any faster kernel can be checked against them bit for bit.
//
// All four work on an n x n column-major matrix a, element (i, j) (from 0) at
// i + j * n, with positions in 64-bit arithmetic, and on the 1-based pivot vector piv,
// of which only entries 0 .. n - 2 are touched. They need n >= 2.
//   factor_*: overwrites a with its factors: U on and above the diagonal (the pivots
//             themselves on it), below it the multipliers with their sign inverted;
//             piv[k] receives the row (from 1) exchanged with row k + 1 at step k + 1.
//   solve_*:  reads a and piv as a factor_* call left them, copies rhs into x and
//             turns it into the roots. rhs, a and piv are only read.
#pragma once

#include <complex>
#include <cstdint>

namespace sub::plain {

void factor_real(double* a, std::int32_t* piv, std::int64_t n);
void solve_real(const double* a, const double* rhs, double* x, const std::int32_t* piv,
                std::int64_t n);

void factor_complex(std::complex<double>* a, std::int32_t* piv, std::int64_t n);
void solve_complex(const std::complex<double>* a, const std::complex<double>* rhs,
                   std::complex<double>* x, const std::int32_t* piv, std::int64_t n);

}  // namespace sub::plain

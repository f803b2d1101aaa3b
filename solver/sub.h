// The module sub: the solver routines and the integer prompt.
//
// asg1d and asg1c solve one system coef * x = rhs of order n by Gaussian elimination
// with partial pivoting, in place in the caller's arrays (coef column-major, element
// (i, j) at (i - 1) + (j - 1) * n). With mode = 1 they first overwrite coef with its
// factors and fill piv(1..n-1) with the row interchanges; with any other mode they
// reuse the factors and interchanges of an earlier factorising call. They allocate
// nothing, keep nothing between calls and report nothing: every result is fixed bit
// for bit by IEEE double arithmetic, each operation rounded on its own.
//
// chislointeger reads one 32-bit integer from the console; after input that gives no
// integer it writes its error line and reads again.
#pragma once

#include <complex>
#include <cstdint>
#include <string_view>

namespace sub {

void asg1d(double* coef, const double* rhs, double* x, std::int32_t* piv, const std::int32_t& n,
           const std::int32_t& mode);

void asg1c(std::complex<double>* coef, const std::complex<double>* rhs, std::complex<double>* x,
           std::int32_t* piv, const std::int32_t& n, const std::int32_t& mode);

std::int32_t chislointeger();

// The status of chislointeger's last read request.
extern std::int32_t ierror;

// What each build of the program supplies to the module: its source name and the
// error line of chislointeger, in the build's encoding.
struct build_texts {
  std::string_view source_name;
  std::string_view bad_input;  // " Введен неверный символ, введите повторно..."
};
extern const build_texts build;

}  // namespace sub

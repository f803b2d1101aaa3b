// The blocked solvers behind asg1d and asg1c, and the choice of their vector kernels.
//
// Each path computes exactly what the plain loops of solver/plain_loops.h compute, bit
// for bit, for every input: every element of the matrix receives its updates in the
// same ascending order of elimination steps, each as a product rounded on its own and
// then a sum rounded on its own; the row interchanges move whole rows; the multipliers
// are products with the reciprocal of the pivot. Only the order in which independent
// elements are visited differs, which is what makes the blocking and the vectors
// possible. The paths work in place on the caller's column-major arrays and allocate
// nothing.
//
// The same algorithm is compiled once per instruction set, each translation unit with
// its own target flags; which one runs is decided on every call by what the processor
// offers (fast_dispatch.cpp). The portable path runs anywhere the compiler targets.
// Nothing here keeps a choice: a caller that wants a given path takes its kernels from
// of() and passes them to asg1d_on or asg1c_on, which leaves every other call as it was.
//
// Complex matrices are passed to the kernels as arrays of doubles, two per element (the
// real part first), so that the kernels need nothing of the library's complex type.
#pragma once

#include <complex>
#include <cstdint>

namespace sub::fast {

struct kernels {
  const char* name;
  // As sub::plain::factor_real / solve_real; n >= 2.
  void (*factor_real)(double* a, std::int32_t* piv, std::int64_t n);
  void (*solve_real)(const double* a, const double* rhs, double* x, const std::int32_t* piv,
                     std::int64_t n);
  // As sub::plain::factor_complex / solve_complex, on interleaved parts; n >= 2.
  void (*factor_complex)(double* a, std::int32_t* piv, std::int64_t n);
  void (*solve_complex)(const double* a, const double* rhs, double* x, const std::int32_t* piv,
                        std::int64_t n);
};

enum class path { portable, avx2, avx512 };
inline constexpr path every_path[] = {path::portable, path::avx2, path::avx512};

// The path's name, whether or not this build holds it.
const char* name(path p);

// Whether this build holds the path and the processor (and its operating system) can run
// it. The portable path always is.
bool available(path p);

// The kernels of an available path; null for any other, so that kernels the processor
// cannot run are never handed out.
const kernels* of(path p);

// The fastest available path: the one asg1d and asg1c take.
path best();

// asg1d and asg1c, every step of theirs, on the kernels given: the public routines are
// these on the kernels of best(). Tests run them on each path in turn.
void asg1d_on(const kernels& k, double* coef, const double* rhs, double* x, std::int32_t* piv,
              const std::int32_t& n, const std::int32_t& mode);
void asg1c_on(const kernels& k, std::complex<double>* coef, const std::complex<double>* rhs,
              std::complex<double>* x, std::int32_t* piv, const std::int32_t& n,
              const std::int32_t& mode);

}  // namespace sub::fast

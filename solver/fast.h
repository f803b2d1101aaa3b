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
// its own target flags; which one runs is decided at run time by what the processor
// offers. The portable path runs anywhere the compiler targets.
//
// Complex matrices are passed as arrays of doubles, two per element (the real part
// first), so that the kernels need nothing of the library's complex type.
#pragma once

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

// Whether this build holds the path and the processor (and its operating system) can run it.
bool available(path p);

// The kernels of an available path.
const kernels& of(path p);

// The fastest available path; what asg1d and asg1c use unless told otherwise.
path best();

// The kernels that asg1d and asg1c call now: those of best(), or of the path last set
// with use() (for tests that force each path through the public routines).
const kernels& active();
void use(path p);

}  // namespace sub::fast

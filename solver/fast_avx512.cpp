// The blocked solvers on eight-double vectors, for processors with AVX-512F. Thirty-two
// vector registers hold a real tile of 24 rows by 8 columns with its operands.
#define LINEQ_W 8
#define LINEQ_REAL_R 3
#define LINEQ_REAL_NR 8
#define LINEQ_CPLX_R 2
#define LINEQ_CPLX_NR 8
#define LINEQ_MC 192
#define LINEQ_KC 256
#include "solver/fast_body.h"

#include "solver/fast.h"

namespace sub::fast {
extern const kernels avx512_kernels;
const kernels avx512_kernels = {"avx512", factor_real, solve_real, factor_complex,
                                solve_complex};
}  // namespace sub::fast

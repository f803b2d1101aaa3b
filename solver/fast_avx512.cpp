// The blocked solvers on eight-double vectors, for processors with AVX-512F. Thirty-two
// vector registers hold a real tile of 32 rows by 6 columns, or a complex one of 8 rows
// by 8 columns, with its operands.
#define LINEQ_W 8
#define LINEQ_REAL_R 4
#define LINEQ_REAL_NR 6
#define LINEQ_CPLX_R 2
#define LINEQ_CPLX_NR 8
#define LINEQ_KC 1024
#define LINEQ_NC 480
#define LINEQ_PF 8
#include "solver/fast_body.h"

#include "solver/fast.h"

namespace sub::fast {
extern const kernels avx512_kernels;
const kernels avx512_kernels = {"avx512", factor_real, solve_real, factor_complex,
                                solve_complex};
}  // namespace sub::fast

// The blocked solvers on four-double vectors, for processors with AVX2 (compiled with
// -mavx2 alone: the unit can hold no fused multiply-add instruction at all). Sixteen
// vector registers: the tiles are kept small enough that nothing is spilled.
#define LINEQ_W 4
#define LINEQ_REAL_R 2
#define LINEQ_REAL_NR 4
#define LINEQ_CPLX_R 2
#define LINEQ_CPLX_NR 3
#define LINEQ_KC 1024
#define LINEQ_NC 480
#define LINEQ_PF 8
#include "solver/fast_body.h"

#include "solver/fast.h"

namespace sub::fast {
extern const kernels avx2_kernels;
const kernels avx2_kernels = {"avx2", factor_real, solve_real, factor_complex, solve_complex};
}  // namespace sub::fast

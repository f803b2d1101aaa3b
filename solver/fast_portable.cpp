// The blocked solvers on two-double vectors: runs on every processor the compiler
// targets (on x86-64 the baseline SSE2 registers).
#define LINEQ_W 2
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
extern const kernels portable_kernels;
const kernels portable_kernels = {"portable", factor_real, solve_real, factor_complex,
                                  solve_complex};
}  // namespace sub::fast

// The choice of the solvers' kernels by what the processor offers.
#include "solver/fast.h"

namespace sub::fast {

extern const kernels portable_kernels;
#if defined(LINEQ_FAST_AVX2)
extern const kernels avx2_kernels;
#endif
#if defined(LINEQ_FAST_AVX512)
extern const kernels avx512_kernels;
#endif

namespace {

// Asks the processor (and, through the same checks, whether the operating system saves
// the wider registers) once; __builtin_cpu_init makes the answer valid even before the
// library's own start-up code has run.
bool runs(path p) {
  switch (p) {
    case path::portable:
      return true;
    case path::avx2:
#if defined(LINEQ_FAST_AVX2)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case path::avx512:
#if defined(LINEQ_FAST_AVX512)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f");
#else
      return false;
#endif
  }
  return false;
}

const kernels* current = nullptr;

}  // namespace

bool available(path p) { return runs(p); }

const kernels& of(path p) {
  switch (p) {
#if defined(LINEQ_FAST_AVX2)
    case path::avx2:
      return avx2_kernels;
#endif
#if defined(LINEQ_FAST_AVX512)
    case path::avx512:
      return avx512_kernels;
#endif
    default:
      return portable_kernels;
  }
}

path best() {
  if (runs(path::avx512)) return path::avx512;
  if (runs(path::avx2)) return path::avx2;
  return path::portable;
}

const kernels& active() {
  if (current == nullptr) current = &of(best());
  return *current;
}

void use(path p) { current = &of(p); }

}  // namespace sub::fast

// The choice of the solvers' kernels by what the processor offers.
//
// Nothing here is written after start-up, so that calls from any number of threads at
// once only read. Each call asks the processor anew through the compiler's feature
// checks, which read what the runtime's processor check found (also whether the
// operating system saves the wider registers) before main; that costs a load and a bit
// test, nothing beside a factorisation.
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

#if defined(LINEQ_FAST_AVX2) || defined(LINEQ_FAST_AVX512)
// The runtime makes its processor check in a constructor of its own; this one makes sure
// that it has been made before any constructor of ordinary priority (which might call
// the solvers) runs. Both run on the one thread there is before main, and the check
// fills its values only the first time it is made: after that __builtin_cpu_supports
// only reads them.
[[gnu::constructor(101)]] void check_processor_at_start_up() { __builtin_cpu_init(); }
#endif

}  // namespace

const char* name(path p) {
  switch (p) {
    case path::portable:
      return "portable";
    case path::avx2:
      return "avx2";
    case path::avx512:
      return "avx512";
  }
  return "?";
}

bool available(path p) {
  switch (p) {
    case path::portable:
      return true;
    case path::avx2:
#if defined(LINEQ_FAST_AVX2)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case path::avx512:
#if defined(LINEQ_FAST_AVX512)
      return __builtin_cpu_supports("avx512f");
#else
      return false;
#endif
  }
  return false;
}

const kernels* of(path p) {
  if (!available(p)) return nullptr;
  switch (p) {
    case path::portable:
      return &portable_kernels;
#if defined(LINEQ_FAST_AVX2)
    case path::avx2:
      return &avx2_kernels;
#endif
#if defined(LINEQ_FAST_AVX512)
    case path::avx512:
      return &avx512_kernels;
#endif
    default:
      return nullptr;
  }
}

path best() {
  if (available(path::avx512)) return path::avx512;
  if (available(path::avx2)) return path::avx2;
  return path::portable;
}

}  // namespace sub::fast

// The fuzzer's coverage counters of this executable, for a child process that runs the
// program to hand back to the fuzzer. Compiled without coverage of its own: a file
// that is instrumented gets the counters' bounds from the instrumentation, which
// takes over these two names.
#include "tests/fuzz/coverage_export.h"

extern "C" {
extern unsigned char __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern unsigned char __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

namespace lineq_fuzz {

unsigned char* coverage_counters(std::size_t& count) {
  unsigned char* start = __start___sancov_cntrs;
  unsigned char* stop = __stop___sancov_cntrs;
  count = start && stop > start ? static_cast<std::size_t>(stop - start) : 0;
  return count ? start : nullptr;
}

}  // namespace lineq_fuzz

#include "solver/sub.h"
// (to be written)
void sub::asg1c(std::complex<double>*, const std::complex<double>*, std::complex<double>*, std::int32_t*,
                const std::int32_t&, const std::int32_t&) {}

#include "solver/sub.h"
// (to be written)
void sub::asg1d(double*, const double*, double*, std::int32_t*, const std::int32_t&, const std::int32_t&) {}

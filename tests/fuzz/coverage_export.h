// The fuzzer's coverage counters of this executable (see coverage_export.cpp).
#pragma once

#include <cstddef>

namespace lineq_fuzz {

// The first counter and their number; nullptr and 0 in a build without them.
unsigned char* coverage_counters(std::size_t& count);

}  // namespace lineq_fuzz

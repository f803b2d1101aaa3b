#include "solver/sub.h"
// (to be written)
namespace sub {
std::int32_t ierror = 0;
std::int32_t chislointeger() { return 0; }
}  // namespace sub

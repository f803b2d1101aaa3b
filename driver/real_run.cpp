#include "driver/driver.h"
// (to be written)
void driver::real_run(std::int32_t, bool) {}

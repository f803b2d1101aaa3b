#include "driver/driver.h"
// (to be written)
void driver::complex_run(std::int32_t, bool) {}

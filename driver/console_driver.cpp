#include "driver/driver.h"
// (to be written)
void driver::console_driver() {}

#include "driver/driver.h"
// (to be written)
void driver::clear_screen() {}

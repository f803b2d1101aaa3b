#include "driver/driver.h"
// (to be written)

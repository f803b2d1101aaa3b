// The process entry. The command line is ignored: the program takes no arguments.
#include "driver/driver.h"
#include "textio/textio.h"

int main() {
  textio::start_up();
  textio::set_properties(/*backtrace=*/true, /*minus_zero=*/true);
  driver::console_driver();
  return 0;
}

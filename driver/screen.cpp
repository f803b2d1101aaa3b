// Clearing the screen through the command interpreter, after all waiting output has
// gone out. The result of the command is ignored: a screen that could not be cleared
// changes nothing in the dialogue.
#include <cstdlib>

#include "driver/driver.h"
#include "textio/textio.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace driver {

void clear_screen() {
  // A prompt's open record stays open: the flush writes no record end.
  textio::flush_all();
#ifdef _WIN32
  int ignored = std::system("cls");
#else
  // The clear command writes control sequences for the terminal named in TERM; into a
  // file or a pipe they would only be noise, so there the clearing is the flush alone.
  int ignored = isatty(1) ? std::system("clear") : 0;
#endif
  (void)ignored;
}

}  // namespace driver

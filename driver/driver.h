// The console driver: the main program and its two system runs.
//
// console_driver holds the dialogue, the dispatch to the run of the chosen kind and
// the closing question, and repeats a run for as long as the user asks for one. A
// system run is handed only the order n and whether to echo the coefficients; it
// allocates, reads both data files, echoes, solves, prints the roots and frees on its
// own, and ends the program itself when anything fails.
#pragma once

#include <cstdint>

namespace driver {

void console_driver();

void real_run(std::int32_t n, bool echo_flag);
void complex_run(std::int32_t n, bool echo_flag);

// Flushes all output, then clears the screen through the command interpreter and
// waits for it; the result is ignored.
void clear_screen();

}  // namespace driver

// What the whole-program tests need beyond the portable core, on POSIX systems only:
// a program fed through pipes, so that a test can act between its prompts.
#pragma once

#ifndef _WIN32

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/program.h"

namespace lineq_test::posix {

// A running program whose standard input and output are pipes held by the test.
class piped_program {
 public:
  // Starts the program in dir; its error stream goes to the file err.
  piped_program(const std::string& executable, const std::string& dir, const std::string& err);
  ~piped_program();
  piped_program(const piped_program&) = delete;
  piped_program& operator=(const piped_program&) = delete;

  void type(const std::string& bytes);
  // Reads standard output until everything read so far ends with the given bytes, or
  // until the program closes it, or until about timeout_ms pass without progress.
  bool read_until_end_is(const std::string& end, int timeout_ms);
  // Closes the program's input, reads the rest of its output and waits for its end;
  // returns the exit status.
  int finish(int timeout_ms);
  const std::string& output() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  bool read_some(int timeout_ms);  // false at the end of the output or on timeout
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string out_;
  bool closed_ = false;  // the program has closed its standard output
};

}  // namespace lineq_test::posix

#endif

// Running the real program in a test: a fresh working directory with the given data
// files, standard input from a file, standard output and the error stream captured
// into files, the exit status, and the files left behind.
//
// The core (run) works with POSIX and with Windows; what needs POSIX alone (pipes,
// resource limits, a terminal) lives in the tests that use it.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/texts.h"

namespace lineq_test {

// One of the three builds of the program under test.
struct build {
  std::string name;         // also the source name that its reports show
  std::string executable;   // path to the program
  driver::encoding encoding;
};
const std::vector<build>& all_builds();
// For parameterised tests: the build's name, in test names and messages.
std::string build_name(const build& b);
void PrintTo(const build& b, std::ostream* os);

// The texts of the build from UTF-8: every Cyrillic letter one byte in the two code
// pages. A character that the page lacks makes the test fail (it throws).
std::string encode(driver::encoding e, std::string_view utf8);

// Every LF turned into CR LF: expected console output is written with LF as the
// record end.
std::string records(std::string_view text);

// name -> contents
using file_map = std::map<std::string, std::string>;

struct session {
  file_map files;            // the working directory's contents before the run
  std::vector<std::string> directories;  // empty directories made there as well
  std::string input;         // standard input, byte for byte
  std::vector<std::string> arguments;
  // POSIX only: the program's address space in bytes (RLIMIT_AS); 0 for no limit.
  std::uint64_t address_limit = 0;
};

struct outcome {
  std::string out;           // standard output, byte for byte
  std::string err;           // the error stream
  int status = -1;           // exit status; a negative number for a killing signal
  file_map files;            // the working directory's contents after the run
};

// Runs the program in a new temporary directory, which is removed afterwards.
outcome run(const build& b, const session& s);

// A temporary directory, removed with everything in it when the object goes.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
file_map list_files(const std::string& dir);
void write_files(const std::string& dir, const file_map& files);

// Starts the program in dir with standard input, output and error redirected to the
// named files, waits for it and returns its exit status (negative: killed by a signal).
// address_limit: as in session.
int run_redirected(const std::string& executable, const std::string& dir,
                   const std::vector<std::string>& arguments, const std::string& in,
                   const std::string& out, const std::string& err,
                   std::uint64_t address_limit = 0);

// Splits at LF; a last piece without LF is kept.
std::vector<std::string> split_lines(std::string_view text);

// The head of a fatal error report as it must stand, followed by the trace heading
// and frame lines: "" if the error stream is that, else a description of what is
// wrong. head: the lines before the trace heading.
std::string check_report(std::string_view err, const std::vector<std::string>& head);

}  // namespace lineq_test

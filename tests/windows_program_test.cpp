// The Windows executables as a user starts them, each build in turn: the bytes that
// reach a file from standard output and the error stream, the trace of a fatal error
// report and a missing data file created. (The whole-program tests, which run on
// Windows too, cover the rest, a data file that is a directory among them.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program.h"

namespace {

using namespace lineq_test;

class WindowsProgram : public ::testing::TestWithParam<build> {};

// How many times each line end occurs in the bytes.
struct line_ends {
  std::size_t lf = 0, cr_lf = 0, cr_cr_lf = 0, lone_cr = 0;
};
line_ends count_line_ends(const std::string& bytes) {
  line_ends n;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++n.lf;
      if (i >= 1 && bytes[i - 1] == '\r') ++n.cr_lf;
      if (i >= 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\r') ++n.cr_cr_lf;
    } else if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) {
      ++n.lone_cr;
    }
  }
  return n;
}

std::size_t frame_lines(const std::string& err) {
  std::size_t n = 0;
  for (const std::string& line : split_lines(err))
    if (line.rfind('#', 0) == 0) ++n;
  return n;
}

// A whole run of a real system of one equation, with the echo, and no second run: the
// records of the dialogue, the echo and the roots all reach the file as the program
// wrote them, each with one CR LF, and the typed CR LF line ends of standard input
// (read in the system's text mode) change nothing.
TEST_P(WindowsProgram, RecordsReachAFileWithExactlyOneCrLf) {
  const build& b = GetParam();
  session lf_input;
  lf_input.files = {{"data_a.txt", "2\r\n"}, {"data_b.txt", "6\r\n"}};
  lf_input.input = "1\n1\ny\nn\n";
  session crlf_input = lf_input;
  crlf_input.input = "1\r\n1\r\ny\r\nn\r\n";

  outcome o = run(b, lf_input);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  line_ends n = count_line_ends(o.out);
  EXPECT_GT(n.lf, 15u);
  EXPECT_EQ(n.cr_lf, n.lf);
  EXPECT_EQ(n.cr_cr_lf, 0u);
  EXPECT_EQ(n.lone_cr, 0u);
  EXPECT_NE(o.out.find(encode(b.encoding, " X (  1) =    3.000000000E+00\r\n")), std::string::npos)
      << o.out;
  // The last bytes are the closing question's, without a record end.
  EXPECT_NE(o.out.back(), '\n');
  // Nothing is written to the data files.
  EXPECT_EQ(o.files, (file_map{{"data_a.txt", "2\r\n"}, {"data_b.txt", "6\r\n"}}));

  outcome o2 = run(b, crlf_input);
  EXPECT_EQ(o2.status, 0) << o2.err;
  EXPECT_EQ(o2.out, o.out);
}

// The report of a failed read: its lines end with a line feed alone, and the trace has
// one line per frame, numbered from 0, in lowercase hexadecimal without leading zeros,
// from the report's own routines out to the start of the thread. The missing
// data_a.txt is created empty by the open and stays.
TEST_P(WindowsProgram, MissingDataFileIsCreatedAndItsEndReportedWithATrace) {
  const build& b = GetParam();
  session s;
  s.input = "1\n1\nn\n";
  outcome o = run(b, s);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(check_report(o.err, {"At line 215 of file " + b.name +
                                     " (unit = 110, file = 'data_a.txt')",
                                 "Runtime error: End of file"}),
            "")
      << o.err;
  EXPECT_EQ(o.err.find('\r'), std::string::npos);
  // report routine(s), the reader, the run, console_driver, main, the C runtime's
  // start-up, the system's thread start
  EXPECT_GE(frame_lines(o.err), 5u) << o.err;
  EXPECT_EQ(o.files, (file_map{{"data_a.txt", ""}}));
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsProgram, ::testing::ValuesIn(all_builds()),
                         [](const auto& info) { return build_name(info.param); });

}  // namespace

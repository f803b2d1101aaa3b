// Whole-program tests that need a POSIX system: a heap request refused under an
// address-space limit, answers given through a pipe while the test edits a data file,
// and the program in a real terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/posix.h"
#include "tests/support/program.h"

namespace lineq_test {
namespace {

const std::string source_dir = LINEQ_SOURCE_DIR;

class ProgramPosix : public ::testing::TestWithParam<build> {
 protected:
  const build& b() const { return GetParam(); }
  std::string out(std::string_view utf8) const { return encode(b().encoding, records(utf8)); }
};

// A realistic refusal: with 400 MiB of address space, the 256 MB of ax are granted and
// the same 256 MB of a1, asked for later in the same run, are refused.
TEST_P(ProgramPosix, RefusedHeapRequestReportsTheArrayThatFailed) {
#ifdef LINEQ_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve far more address space than the limit allows";
#else
  session s;
  s.input = "2\n4000\nn\nn\n";
  s.address_limit = 400ull << 20;
  outcome o = run(b(), s);
  EXPECT_TRUE(same_bytes(out(dialogue()), o.out));
  EXPECT_EQ(check_report(o.err, {"In file '" + b().name + "', around line 260: Error allocating " +
                                 "256000000 bytes: " + std::strerror(ENOMEM)}),
            "");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.files, file_map{});

  // The real run's arrays of the same order (128 MB for a) are all granted: the run goes
  // on to data_a.txt, which it creates empty, and stops at its first read.
  session r;
  r.input = "1\n4000\nn\nn\n";
  r.address_limit = 400ull << 20;
  outcome big = run(b(), r);
  EXPECT_EQ(big.status, 2);  // data_a.txt, created empty, ends at the first row
  EXPECT_EQ(check_report(big.err, failed_request(b(), 215, 110, "data_a.txt", "End of file")), "");
#endif
}

// The data files are read afresh in every run: the test waits for the closing
// question, rewrites data_a.txt, and answers yes.
TEST_P(ProgramPosix, DataFileChangedBetweenTwoRuns) {
  temp_dir tmp;
  const std::string work = tmp / "work";
  std::filesystem::create_directory(work);
  write_files(work, {{"data_a.txt", "4 -2\n1 3\n"}, {"data_b.txt", "2\n11\n"}});
  posix::piped_program p(b().executable, work, tmp / "err");
  const std::string question = encode(b().encoding, closing_question);
  p.type("1\n2\nn\n");
  ASSERT_TRUE(p.read_until_end_is(question, 30000)) << p.output();
  write_file(work + "/data_a.txt", "2 0\n0 1\n");
  p.type("y\n1\n2\nn\nn\n");
  EXPECT_EQ(p.finish(30000), 0);
  const std::string want = dialogue() + real_roots({"2.000000000E+00", "3.000000000E+00"}) + closing() +
                           dialogue() + real_roots({"1.000000000E+00", "1.100000000E+01"}) + closing();
  EXPECT_TRUE(same_bytes(out(want), p.output()));
  EXPECT_EQ(read_file(tmp / "err"), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgramPosix, ::testing::ValuesIn(all_builds()),
                         [](const ::testing::TestParamInfo<build>& info) { return info.param.name; });

// ---- In a terminal ------------------------------------------------------------------

// A terminal multiplexer runs the UTF-8 build in a copy of examples/real; the test
// types the answers and reads the screen.
class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "lineq-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) tmux("kill-server >/dev/null 2>&1");
  }
  int tmux(const std::string& args) {
    return std::system(("tmux -u -f /dev/null -L " + socket_ + " " + args).c_str());
  }
  std::vector<std::string> screen() {
    temp_dir t;
    tmux("capture-pane -p -t lineq > " + t / "screen");
    return split_lines(read_file(t / "screen"));
  }
  // Waits (up to about ten seconds) until some line of the screen is exactly this, or
  // begins with it.
  bool shows_line(const std::string& line, bool prefix = false) {
    for (int tries = 0; tries < 200; ++tries) {
      for (const auto& l : screen())
        if (prefix ? l.rfind(line, 0) == 0 : l == line) return true;
      usleep(50000);
    }
    return false;
  }
  bool shows_line_starting(const std::string& prefix) { return shows_line(prefix, true); }
  std::string socket_;
};

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(Terminal, ScreenIsClearedWhereTheDialogueSays) {
  temp_dir tmp;
  const std::string work = tmp / "real";
  std::filesystem::create_directory(work);
  for (const char* name : {"data_a.txt", "data_b.txt"})
    write_file(work + "/" + name, read_file(source_dir + "/examples/real/" + name));
  const std::string exe = LINEQ_EXE_UTF8;
  // Something on the screen before the program starts, which its first clearing removes.
  // The shell around it keeps the pane after the program has ended and shows its status.
  ASSERT_EQ(tmux("new-session -d -s lineq -x 100 -y 30 -c '" + work + "' \"echo BEFORE; '" + exe +
                 "'; echo STATUS=\\$?; exec sleep 120\""),
            0);

  ASSERT_TRUE(shows_line(trimmed(std::string(kind_prompt))));
  std::vector<std::string> s = screen();
  ASSERT_GE(s.size(), 9u);
  EXPECT_EQ(s[0], " Программа решения системы линейных алгебраических уравнений");
  EXPECT_EQ(s[1], " -----------------------------------------------------------");
  EXPECT_EQ(s[3], " Какая система уравнений решается?");
  EXPECT_EQ(s[5], " 1. Вещественная");
  EXPECT_EQ(s[6], " 2. Комплексная");
  EXPECT_EQ(s[8], trimmed(std::string(kind_prompt)));
  for (const auto& line : s) EXPECT_EQ(line.find("BEFORE"), std::string::npos);

  tmux("send-keys -t lineq 1 Enter");
  ASSERT_TRUE(shows_line(trimmed(std::string(count_prompt))));
  tmux("send-keys -t lineq 2 Enter");
  ASSERT_TRUE(shows_line(trimmed(std::string(echo_question))));
  s = screen();
  ASSERT_GE(s.size(), 13u);
  EXPECT_EQ(s[8], std::string(kind_prompt) + "1");  // the typed answers stand on their prompts' lines
  EXPECT_EQ(s[10], std::string(count_prompt) + "2");
  EXPECT_EQ(s[12], trimmed(std::string(echo_question)));

  tmux("send-keys -t lineq n Enter");
  ASSERT_TRUE(shows_line(trimmed(std::string(closing_question))));
  s = screen();
  // The screen of the run: cleared, an empty line, the roots, the closing question.
  const std::vector<std::string> run = {
      "",
      " Корни системы:",
      " ----------------------------",
      " X (  1) =    2.000000000E+00",
      " X (  2) =    3.000000000E+00",
      "",
      trimmed(std::string(closing_question)),
  };
  ASSERT_GE(s.size(), run.size());
  for (std::size_t k = 0; k < run.size(); ++k) EXPECT_EQ(s[k], run[k]) << "screen line " << k + 1;
  for (std::size_t k = run.size(); k < s.size(); ++k) EXPECT_EQ(s[k], "") << "screen line " << k + 1;

  // No: the screen is cleared once more and the program ends with status 0, which the
  // shell around it writes at the top of the cleared screen.
  tmux("send-keys -t lineq n Enter");
  ASSERT_TRUE(shows_line_starting("STATUS="));
  s = screen();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], "STATUS=0");
  for (std::size_t k = 1; k < s.size(); ++k) EXPECT_EQ(s[k], "") << "screen line " << k + 1;
}

}  // namespace
}  // namespace lineq_test

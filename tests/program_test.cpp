// Whole-program tests: the real executable of each build, run in a fresh directory
// with given data files and redirected standard input. Standard output is compared
// byte for byte (CR LF included), the error stream's report line by line up to the
// trace, then the exit status and the files left in the directory. Standard output
// is a file here, so clearing the screen writes nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/program.h"

namespace lineq_test {
namespace {

const std::string source_dir = LINEQ_SOURCE_DIR;

class Program : public ::testing::TestWithParam<build> {
 protected:
  const build& b() const { return GetParam(); }
  // Expected output: UTF-8 text with LF record ends, as the build writes it.
  std::string out(std::string_view utf8) const { return encode(b().encoding, records(utf8)); }
  // Input typed in the build's encoding.
  std::string typed(std::string_view utf8) const { return encode(b().encoding, utf8); }
  outcome go(const session& s) const { return run(b(), s); }
};

[[maybe_unused]] std::string without_lines_containing(std::string_view text, std::string_view part) {
  std::string kept;
  for (const auto& line : split_lines(text))
    if (line.find(part) == std::string::npos) kept += line + "\n";
  return kept;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string build_param_name(const ::testing::TestParamInfo<build>& info) { return info.param.name; }

// ---- The samples of the two kinds ---------------------------------------------------

TEST_P(Program, SamplesWithAndWithoutTheEcho) {
  struct row {
    const char* folder;
    const char* input;
    const char* transcript;
    std::vector<std::string> arguments;
  };
  const row rows[] = {
      {"real", "1\n2\nn\nn\n", "real_sample.txt", {}},
      {"real", "1\n2\ny\nn\n", "real_sample_echo.txt", {}},
      {"complex", "2\n2\nn\nn\n", "complex_sample.txt", {}},
      {"complex", "2\n2\ny\nn\n", "complex_sample_echo.txt", {}},
      // The command line changes nothing.
      {"real", "1\n2\ny\nn\n", "real_sample_echo.txt", {"-h", "2", "--echo"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.folder) + " " + r.transcript);
    const std::string dir = source_dir + "/examples/" + r.folder;
    session s;
    s.files = {{"data_a.txt", read_file(dir + "/data_a.txt")},
               {"data_b.txt", read_file(dir + "/data_b.txt")}};
    ASSERT_FALSE(s.files["data_a.txt"].empty());
    s.input = r.input;
    s.arguments = r.arguments;
    outcome o = go(s);
    EXPECT_TRUE(same_bytes(out(read_file(source_dir + "/tests/transcripts/" + r.transcript)), o.out));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.files, s.files);
  }
}

// ---- The dialogue -----------------------------------------------------------------------

// The kind question and the integer prompt. Each row answers the kind question, then
// n = 0, no echo, no further run; data_b.txt holds one empty line for the complex run.
TEST_P(Program, KindQuestion) {
  const std::string K(kind_prompt), E(bad_input);
  struct row {
    const char* typed;
    std::string shown;  // after the head, up to the record end of the kind question
    int kind;
  };
  const row rows[] = {
      {"1\n", K, 1},
      {"2\n", K, 2},
      // Integers other than 1 and 2 bring the prompt back, into the same record.
      {"0\n3\n-1\n2147483647\n-2147483648\n1\n", K + K + K + K + K + K, 1},
      // Input that gives no integer: the error line, then a read without a prompt.
      {"abc\n1\n", K + E, 1},
      {"12.5\n1e3\n2\n", K + E + E, 2},
      {"2147483648\n1\n", K + E, 1},
      {"-2147483649\n2\n", K + E, 2},
      // Out of range, then the next read goes on in the same line behind the 7 that
      // was taken as look-ahead and dropped.
      {"2147483648 71\n", K + E, 1},
      // A zero repeat count: the next read starts right behind the "*", giving 5.
      {"0*5\n1\n", K + E + K, 1},
      {"300000000*1\n", K + E, 1},
      // Input that stores no value is no integer either.
      {",\n1\n", K + E, 1},
      {"/\n2\n", K + E, 2},
      {"2* \n1\n", K + E, 1},
      // The first integer of the line counts; the rest of the line is dropped.
      {"2 7\n", K, 2},
      {"  1  \n", K, 1},
      {"1,abc\n", K, 1},
      {"3*2\n", K, 2},
      {"+1\n", K, 1},
      {"002\n", K, 2},
      {"\n\n  \n1\n", K, 1},
      {"1\r\n", K, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.typed);
    session s;
    s.files = {{"data_a.txt", ""}, {"data_b.txt", "\n"}};
    s.input = std::string(r.typed) + "0\nn\nn\n";
    outcome o = go(s);
    const std::string block = r.kind == 1 ? real_roots({}) : complex_roots({});
    EXPECT_TRUE(same_bytes(out(dialogue(r.shown) + block + closing()), o.out));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
  }
}

// The count question takes any integer; a system of order 5 (the identity, with the
// right-hand side 1..5) shows which n was read.
TEST_P(Program, CountQuestion) {
  const std::string E(bad_input);
  const std::vector<std::string> five = {"1.000000000E+00", "2.000000000E+00", "3.000000000E+00",
                                         "4.000000000E+00", "5.000000000E+00"};
  struct row {
    const char* typed;
    std::string shown;  // after the count prompt, before its record end
    std::vector<std::string> roots;
  };
  const row rows[] = {
      {"5\n", "", five},
      {"5 7\n", "", five},
      {"5,abc\n", "", five},
      {"  5  \n", "", five},
      {"2147483648 75\n", E, five},
      {"0*5\n", E, five},
      {"abc\n5\n", E, five},
      {"0\n", "", {}},
      {"-3\n", "", {}},
      {"-2147483648\n", "", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.typed);
    session s;
    s.files = {{"data_a.txt", "1 4*0\n0 1 3*0\n0 0 1 0 0\n3*0 1 0\n4*0 1\n"},
               {"data_b.txt", "1\n2\n3\n4\n5\n"}};
    s.input = std::string("1\n") + r.typed + "n\nn\n";
    outcome o = go(s);
    EXPECT_TRUE(same_bytes(out(dialogue(kind_prompt, r.shown) + real_roots(r.roots) + closing()), o.out));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.files, s.files);
  }
}

// Answers at both yes/no questions, with a real run of order 0: the echo is then an
// empty line, another and the right-hand side's heading.
struct answer_case {
  std::string bytes;
  bool yes;
};

std::vector<answer_case> answers_for(driver::encoding build_encoding) {
  std::vector<answer_case> cases = {
      {"y", true},          {"Y", true},          {"   y", true},     {"\ty", true},
      {"y   ", true},       {"y, more", true},    {"y;x", true},      {"y and more words", true},
      {"'y'", true},        {"\"Y\"", true},      {"2*y", true},      {"y\r", true},
      {"n", false},         {"N", false},         {"yes", false},     {"Yes", false},
      {"1", false},         {"yy", false},        {"''", false},      {"'y '", true},
      {"\"it's\"", false},
      // Cut to its first three bytes, the quoted text is "y" and two blanks.
      {"'y  x'", true},     {"'yx'", false},
  };
  const driver::encoding all[] = {driver::encoding::cp866, driver::encoding::win1251,
                                  driver::encoding::utf8};
  for (auto e : all) {
    const bool own = e == build_encoding;
    // The Cyrillic EN is yes only in the build's own encoding.
    cases.push_back({encode(e, "н"), own});
    cases.push_back({encode(e, "Н"), own});
    cases.push_back({encode(e, "  н, да"), own});
    cases.push_back({encode(e, "нет"), false});
    cases.push_back({encode(e, "Нн"), false});
    cases.push_back({encode(e, "да"), false});
  }
  return cases;
}

std::string order_zero_run(bool echo) {
  return (echo ? real_echo({}, {}) : std::string()) + real_roots({});
}

TEST_P(Program, YesAndNoAtTheEchoQuestion) {
  for (const auto& a : answers_for(b().encoding)) {
    SCOPED_TRACE(a.bytes);
    session s;
    s.input = "1\n0\n" + a.bytes + "\nn\n";
    outcome o = go(s);
    EXPECT_TRUE(same_bytes(out(dialogue() + order_zero_run(a.yes) + closing()), o.out));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    // Both data files are opened even for n = 0, and a missing one is created empty.
    EXPECT_EQ(o.files, (file_map{{"data_a.txt", ""}, {"data_b.txt", ""}}));
  }
}

TEST_P(Program, YesAndNoAtTheClosingQuestion) {
  for (const auto& a : answers_for(b().encoding)) {
    SCOPED_TRACE(a.bytes);
    session s;
    s.input = "1\n0\nn\n" + a.bytes + "\n2\n0\ny\nn\n";
    s.files = {{"data_b.txt", "\n"}};
    outcome o = go(s);
    std::string want = dialogue() + order_zero_run(false) + closing();
    // A yes starts the next run, which asks the kind question again.
    if (a.yes) want += dialogue() + complex_echo({}, {}) + complex_roots({}) + closing();
    EXPECT_TRUE(same_bytes(out(want), o.out));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
  }
}

// An answer that gives no value leaves the previous bytes of the answer: three blanks
// before the first answer of the program (no), later the answer before it.
TEST_P(Program, AnswerWithoutValueKeepsThePreviousAnswer) {
  session s;
  s.input =
      ",\n"                       // not an integer: error line, read again
      "1\n0\n,\n"                 // run 1: first answer of all gives no value: no echo
      "y\n"                       // closing: yes
      "1\n0\n/\n"                 // run 2: keeps "y": echo
      "2* \n"                     // closing: keeps "y": another run
      "1\n0\nn\n"                 // run 3: no echo
      ";\n";                      // closing: keeps "n": the end
  outcome o = go(s);
  const std::string want = dialogue(std::string(kind_prompt) + std::string(bad_input)) +
                           order_zero_run(false) + closing() + dialogue() + order_zero_run(true) +
                           closing() + dialogue() + order_zero_run(false) + closing();
  EXPECT_TRUE(same_bytes(out(want), o.out));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

TEST_P(Program, BlankLinesAtAYesNoQuestionAreSkipped) {
  session s;
  s.input = "1\n0\n\n   \n\t\r\ny\n\n \nn\n";
  outcome o = go(s);
  EXPECT_TRUE(same_bytes(out(dialogue() + order_zero_run(true) + closing()), o.out));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
}

// The end of the console input and malformed answers end the program with the report
// of the request that met them.
TEST_P(Program, EndOfInputAndBadAnswers) {
  const std::string K(kind_prompt), E(bad_input);
  struct row {
    const char* input;
    std::string shown;  // the whole of standard output
    int line;
    const char* reason;
  };
  const row rows[] = {
      // At the integer prompt: its own request's report, and no error line for it.
      {"", std::string(head) + K, 15, "End of file"},
      {"\n  \n", std::string(head) + K, 15, "End of file"},
      {"abc", std::string(head) + K + E, 15, "End of file"},
      {"3\n", std::string(head) + K + K, 15, "End of file"},
      {"1\n", std::string(head) + K + "\n" + std::string(count_prompt), 15, "End of file"},
      // At the echo question.
      {"1\n0\n", dialogue(), 200, "End of file"},
      {"1\n0\n\n\n", dialogue(), 200, "End of file"},
      {"1\n0\n0*y\n", dialogue(), 200, "Zero repeat count in item 1 of list input"},
      {"1\n0\n300000000*y\n", dialogue(), 200, "Repeat count overflow in item 1 of list input"},
      {"1\n0\n'y'x\n", dialogue(), 200, "Invalid string input in item 1"},
      // At the closing question; an answer on a last line without line end is taken.
      {"1\n0\nn\n", dialogue() + order_zero_run(false) + closing(), 315, "End of file"},
      {"1\n0\ny", dialogue() + order_zero_run(true) + closing(), 315, "End of file"},
      {"1\n0\nn\n\"y\"n\n", dialogue() + order_zero_run(false) + closing(), 315,
       "Invalid string input in item 1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    session s;
    s.input = r.input;
    outcome o = go(s);
    EXPECT_TRUE(same_bytes(out(r.shown), o.out));
    EXPECT_EQ(check_report(o.err, failed_request(b(), r.line, 5, "stdin", r.reason)), "");
    EXPECT_EQ(o.status, 2);
    // Up to the echo answer no data file has been opened; at the closing question the
    // run of order 0 has created both, empty.
    const file_map none, both = {{"data_a.txt", ""}, {"data_b.txt", ""}};
    EXPECT_EQ(o.files, r.line == 315 ? both : none);
  }
}

// Two runs in one invocation, a real one and a complex one on the same files: the kind
// question is asked afresh, the echo answer holds for its own run only.
TEST_P(Program, TwoRunsInOneInvocation) {
  session s;
  s.files = {{"data_a.txt", "4 4   2 -1\n1 0   1 0.5\n"}, {"data_b.txt", "18 -2\n2 1\n"}};
  s.input = "1\n2\nn\ny\n2\n2\ny\nn\n";
  outcome o = go(s);
  // Real: rows (4, 4) and (1, 0), right-hand side 18 and 2.
  const std::string first = dialogue() + real_roots({"2.000000000E+00", "2.500000000E+00"}) + closing();
  const std::string second =
      dialogue() +
      complex_echo({{{"4.000E+00", "4.000E+00"}, {"2.000E+00", "-1.000E+00"}},
                    {{"1.000E+00", "0.000E+00"}, {"1.000E+00", "5.000E-01"}}},
                   {{"1.800E+01", "-2.000E+00"}, {"2.000E+00", "1.000E+00"}}) +
      complex_roots({{"1.000000000E+00", "-2.000000000E+00"}, {"2.000000000E+00", "2.000000000E+00"}}) +
      closing();
  EXPECT_TRUE(same_bytes(out(first + second), o.out));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.files, s.files);
  // The program's last bytes are the closing question's text, without a record end.
  EXPECT_TRUE(ends_with(o.out, "\r\n" + typed(closing_question)));
}

// ---- The system runs -------------------------------------------------------------------

struct failure {
  int line;
  int unit;
  const char* file;
  const char* reason;
};

struct run_case {
  const char* name;
  int kind;
  const char* n;
  bool echo;
  std::optional<std::string> data_a, data_b;  // nullopt: the file is missing
  std::string block;                          // the run's output (also when it fails)
  std::optional<failure> fails;
  // After the run: the contents of each file, nullopt where it must not exist.
  std::optional<std::string> after_a, after_b;
};

const std::string kEnd = "End of file";

std::vector<run_case> real_cases() {
  const std::string sample_a = "4 -2\n1 3\n", sample_b = "2\n11\n";
  const std::string sample_roots = real_roots({"2.000000000E+00", "3.000000000E+00"});
  const std::string sample_echo =
      real_echo({{"4.000E+00", "-2.000E+00"}, {"1.000E+00", "3.000E+00"}}, {"2.000E+00", "1.100E+01"});
  std::vector<run_case> c = {
      {"order one", 1, "1", false, "3\n", "1\n", real_roots({"3.333333333E-01"}), {}, "3\n", "1\n"},
      {"a group over several lines", 1, "2", true, "4\n\n-2\n1\n\n3\n", sample_b, sample_echo + sample_roots, {},
       "4\n\n-2\n1\n\n3\n", sample_b},
      {"extra numbers and lines ignored", 1, "2", true, "4 -2 99\n1 3 x y\nmore\n", "2 5\n11 x\nz\n",
       sample_echo + sample_roots, {}, "4 -2 99\n1 3 x y\nmore\n", "2 5\n11 x\nz\n"},
      {"CR LF line ends", 1, "2", true, "4 -2\r\n1 3\r\n", "2\r\n11\r\n", sample_echo + sample_roots, {},
       "4 -2\r\n1 3\r\n", "2\r\n11\r\n"},
      {"commas and semicolons", 1, "2", false, "4,-2\n1;3\n", "2;\n11,\n", sample_roots, {}, "4,-2\n1;3\n",
       "2;\n11,\n"},
      {"slash and null values leave zeros", 1, "2", true, "4 / 99\n,3\n", "/\n6\n",
       real_echo({{"4.000E+00", "0.000E+00"}, {"0.000E+00", "3.000E+00"}}, {"0.000E+00", "6.000E+00"}) +
           real_roots({"0.000000000E+00", "2.000000000E+00"}),
       {}, "4 / 99\n,3\n", "/\n6\n"},
      {"repeat counts", 1, "2", true, "2*2\n1 3\n", "2*4\n8\n",
       real_echo({{"2.000E+00", "2.000E+00"}, {"1.000E+00", "3.000E+00"}}, {"4.000E+00", "8.000E+00"}) +
           real_roots({"-1.000000000E+00", "3.000000000E+00"}),
       {}, "2*2\n1 3\n", "2*4\n8\n"},
      {"minus zero echoed with its sign", 1, "2", true, "1 -0\n0 1\n", "3\n2\n",
       real_echo({{"1.000E+00", "-0.000E+00"}, {"0.000E+00", "1.000E+00"}}, {"3.000E+00", "2.000E+00"}) +
           real_roots({"3.000000000E+00", "2.000000000E+00"}),
       {}, "1 -0\n0 1\n", "3\n2\n"},
      {"tiny and huge values", 1, "1", true, "1.0E-50\n", "1e300\n",
       real_echo({{"1.000E-50"}}, {"1.000+300"}) + real_roots({"Infinity"}),
       {}, "1.0E-50\n", "1e300\n"},
      {"singular matrix gives NaN roots", 1, "2", false, "1 2\n2 4\n", "1\n2\n", real_roots({"NaN", "NaN"}), {},
       "1 2\n2 4\n", "1\n2\n"},
      {"order zero, files missing", 1, "0", true, std::nullopt, std::nullopt, real_echo({}, {}) + real_roots({}),
       {}, "", ""},
      {"negative order", 1, "-7", false, "garbage\n", std::nullopt, real_roots({}), {}, "garbage\n", ""},
      {"whole matrix on one line", 1, "2", false, "4 -2 1 3\n", sample_b, "", failure{215, 110, "data_a.txt", kEnd.c_str()},
       "4 -2 1 3\n", sample_b},
      {"short last group", 1, "2", false, "4 -2\n1\n", sample_b, "", failure{215, 110, "data_a.txt", kEnd.c_str()},
       "4 -2\n1\n", sample_b},
      {"right-hand side on one line", 1, "2", false, sample_a, "2 11\n", "",
       failure{221, 111, "data_b.txt", kEnd.c_str()}, sample_a, "2 11\n"},
      {"bad number in column 2", 1, "2", false, "4 -2\n1 3x\n", sample_b, "",
       failure{215, 110, "data_a.txt", "Bad real number in item 2 of list input"}, "4 -2\n1 3x\n", sample_b},
      {"bad number in data_b.txt", 1, "2", false, sample_a, "2\nabc\n", "",
       failure{221, 111, "data_b.txt", "Bad real number in item 1 of list input"}, sample_a, "2\nabc\n"},
      {"mantissa without a digit", 1, "2", false, "4 -2\n. 3\n", sample_b, "",
       failure{215, 110, "data_a.txt", "Error during floating point read"}, "4 -2\n. 3\n", sample_b},
      {"zero repeat count", 1, "2", false, "4 0*1\n1 3\n", sample_b, "",
       failure{215, 110, "data_a.txt", "Zero repeat count in item 2 of list input"}, "4 0*1\n1 3\n", sample_b},
      // A missing data_a.txt is created, and data_b.txt is never reached.
      {"missing data_a.txt", 1, "2", true, std::nullopt, std::nullopt, "",
       failure{215, 110, "data_a.txt", kEnd.c_str()}, "", std::nullopt},
      {"missing data_b.txt", 1, "2", false, sample_a, std::nullopt, "",
       failure{221, 111, "data_b.txt", kEnd.c_str()}, sample_a, ""},
  };
  return c;
}

std::vector<run_case> complex_cases() {
  const std::string sample_a = "4 4   2 -1\n1 0   1 0.5\n", sample_b = "18 -2\n2 1\n";
  const std::string sample_echo =
      complex_echo({{{"4.000E+00", "4.000E+00"}, {"2.000E+00", "-1.000E+00"}},
                    {{"1.000E+00", "0.000E+00"}, {"1.000E+00", "5.000E-01"}}},
                   {{"1.800E+01", "-2.000E+00"}, {"2.000E+00", "1.000E+00"}});
  const std::string sample_roots =
      complex_roots({{"1.000000000E+00", "-2.000000000E+00"}, {"2.000000000E+00", "2.000000000E+00"}});
  std::vector<run_case> c = {
      {"order one", 2, "1", false, "1 1\n", "2 0\n", complex_roots({{"1.000000000E+00", "-1.000000000E+00"}}), {},
       "1 1\n", "2 0\n"},
      {"one number per line", 2, "2", true, "4\n4\n2\n-1\n1\n0\n1\n0.5\n", "18\n-2\n2\n1\n",
       sample_echo + sample_roots, {}, "4\n4\n2\n-1\n1\n0\n1\n0.5\n", "18\n-2\n2\n1\n"},
      {"one coefficient per line, right-hand side on one line", 2, "2", true, "4 4\n\n2 -1\n1 0\n1 0.5\n",
       "18 -2 2 1\n", sample_echo + sample_roots, {}, "4 4\n\n2 -1\n1 0\n1 0.5\n", "18 -2 2 1\n"},
      {"extra numbers and lines ignored", 2, "2", false, "4 4 2 -1 9 9\n1 0 1 0.5 x\nmore\n",
       "18 -2\n2 1 5 5\nmore\n", sample_roots, {}, "4 4 2 -1 9 9\n1 0 1 0.5 x\nmore\n", "18 -2\n2 1 5 5\nmore\n"},
      {"CR LF line ends", 2, "2", false, "4 4   2 -1\r\n1 0   1 0.5\r\n", "18 -2\r\n2 1\r\n", sample_roots, {},
       "4 4   2 -1\r\n1 0   1 0.5\r\n", "18 -2\r\n2 1\r\n"},
      {"slash leaves zeros", 2, "2", true, "1 0 /\n0 0 1 0\n", "2 0 3 /\n",
       complex_echo({{{"1.000E+00", "0.000E+00"}, {"0.000E+00", "0.000E+00"}},
                     {{"0.000E+00", "0.000E+00"}, {"1.000E+00", "0.000E+00"}}},
                    {{"2.000E+00", "0.000E+00"}, {"3.000E+00", "0.000E+00"}}) +
           complex_roots({{"2.000000000E+00", "0.000000000E+00"}, {"3.000000000E+00", "0.000000000E+00"}}),
       {}, "1 0 /\n0 0 1 0\n", "2 0 3 /\n"},
      {"null value leaves a zero part", 2, "1", true, ",1\n", "2 0\n",
       complex_echo({{{"0.000E+00", "1.000E+00"}}}, {{"2.000E+00", "0.000E+00"}}) +
           complex_roots({{"0.000000000E+00", "-2.000000000E+00"}}),
       {}, ",1\n", "2 0\n"},
      {"repeat counts", 2, "1", true, "2*1\n", "2 2*0\n",
       complex_echo({{{"1.000E+00", "1.000E+00"}}}, {{"2.000E+00", "0.000E+00"}}) +
           complex_roots({{"1.000000000E+00", "-1.000000000E+00"}}),
       {}, "2*1\n", "2 2*0\n"},
      {"minus zero echoed with its sign", 2, "1", true, "1 -0\n", "-0 2\n",
       complex_echo({{{"1.000E+00", "-0.000E+00"}}}, {{"-0.000E+00", "2.000E+00"}}) +
           complex_roots({{"-0.000000000E+00", "2.000000000E+00"}}),
       {}, "1 -0\n", "-0 2\n"},
      {"singular matrix gives NaN roots", 2, "2", false, "1 0 2 0\n2 0 4 0\n", "1 0 2 0\n",
       complex_roots({{"NaN", "NaN"}, {"NaN", "NaN"}}), {}, "1 0 2 0\n2 0 4 0\n", "1 0 2 0\n"},
      // For n <= 0 the one request on data_b.txt still passes over a line.
      {"order zero, one empty line in data_b.txt", 2, "0", true, std::nullopt, "\n",
       complex_echo({}, {}) + complex_roots({}), {}, "", "\n"},
      {"negative order", 2, "-1", false, "x\n", "anything\n", complex_roots({}), {}, "x\n", "anything\n"},
      {"order zero, empty data_b.txt", 2, "0", false, "", "", "", failure{269, 111, "data_b.txt", kEnd.c_str()},
       "", ""},
      {"order zero, missing data_b.txt", 2, "0", true, std::nullopt, std::nullopt, "",
       failure{269, 111, "data_b.txt", kEnd.c_str()}, "", ""},
      {"whole matrix on one line", 2, "2", false, "4 4 2 -1 1 0 1 0.5\n", sample_b, "",
       failure{264, 110, "data_a.txt", kEnd.c_str()}, "4 4 2 -1 1 0 1 0.5\n", sample_b},
      {"bad real part", 2, "2", false, "4 4 z -1\n1 0 1 0.5\n", sample_b, "",
       failure{264, 110, "data_a.txt", "Bad real number in item 3 of list input"}, "4 4 z -1\n1 0 1 0.5\n",
       sample_b},
      {"bad imaginary part", 2, "2", false, "4 4 2 -1\n1 0 1 0.5x\n", sample_b, "",
       failure{264, 110, "data_a.txt", "Bad real number in item 4 of list input"}, "4 4 2 -1\n1 0 1 0.5x\n",
       sample_b},
      {"bad number in data_b.txt", 2, "2", false, sample_a, "18 -2\n2 1e\n", "",
       failure{269, 111, "data_b.txt", "Bad real number in item 4 of list input"}, sample_a, "18 -2\n2 1e\n"},
      {"short data_b.txt", 2, "2", false, sample_a, "18 -2 2\n", "",
       failure{269, 111, "data_b.txt", kEnd.c_str()}, sample_a, "18 -2 2\n"},
      {"missing data_a.txt", 2, "1", false, std::nullopt, "1 0\n", "",
       failure{264, 110, "data_a.txt", kEnd.c_str()}, "", "1 0\n"},
  };
  return c;
}

void check_run(const outcome& o, const run_case& c, const std::string& want_out, const build& b) {
  EXPECT_TRUE(same_bytes(want_out, o.out));
  if (c.fails) {
    EXPECT_EQ(check_report(o.err, failed_request(b, c.fails->line, c.fails->unit, c.fails->file, c.fails->reason)),
              "");
    EXPECT_EQ(o.status, 2);
  } else {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
  }
  file_map want_files;
  if (c.after_a) want_files["data_a.txt"] = *c.after_a;
  if (c.after_b) want_files["data_b.txt"] = *c.after_b;
  EXPECT_EQ(o.files, want_files);
}

TEST_P(Program, SystemRuns) {
  std::vector<run_case> cases = real_cases();
  for (auto& c : complex_cases()) cases.push_back(c);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind == 1 ? "real: " : "complex: ") + c.name);
    session s;
    if (c.data_a) s.files["data_a.txt"] = *c.data_a;
    if (c.data_b) s.files["data_b.txt"] = *c.data_b;
    s.input = std::to_string(c.kind) + "\n" + c.n + "\n" + (c.echo ? "y" : "n") + "\nn\n";
    outcome o = go(s);
    std::string want = dialogue() + c.block;
    if (!c.fails) want += closing();
    check_run(o, c, out(want), b());
  }
}

// A number in data_a.txt that runs over many of the reader's buffers: its value is
// rounded from all of its digits, wherever the deciding one stands, and the run goes on
// as with a short number.
TEST_P(Program, NumberOverManyBuffers) {
  const std::string zeros(100000, '0');
  // 1 + 2^-53, the tie between 1 and 1 + 2^-52, with a nonzero digit 100000 digits
  // behind it: a(1, 1) is 1 + 2^-52, the same as b(1), so x1 = 1 and x2 = 0. Rounded
  // down to 1 it would give x2 = 1 - b(1) = -2.220446049E-16.
  const std::string above_tie = "1.00000000000000011102230246251565404236316680908203125" + zeros + "1";
  struct row {
    const char* name;
    const char* n;
    bool echo;
    std::string data_a, data_b;
    std::string block;
  };
  const row rows[] = {
      {"a tie decided by a far digit", "2", false, above_tie + " 0\n1 1\n",
       "1.0000000000000002220446049250313080847263336181640625\n1\n",
       real_roots({"1.000000000E+00", "0.000000000E+00"})},
      {"the point moved by the zeros and the exponent", "1", false, "0." + zeros + "25e100000\n", "1\n",
       real_roots({"4.000000000E+00"})},
      {"beyond the largest double", "1", true, "1" + zeros + "\n", "1\n",
       real_echo({{"Infinity"}}, {"1.000E+00"}) + real_roots({"0.000000000E+00"})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    session s;
    s.files = {{"data_a.txt", r.data_a}, {"data_b.txt", r.data_b}};
    s.input = std::string("1\n") + r.n + "\n" + (r.echo ? "y" : "n") + "\nn\n";
    outcome o = go(s);
    EXPECT_TRUE(same_bytes(out(dialogue() + r.block + closing()), o.out));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.files, s.files);
  }
}

// A data file that no attempt can open (here a directory of that name): the report of
// the open, whose place line has no file part yet.
TEST_P(Program, DataFileThatCannotBeOpened) {
#ifdef _WIN32
  const std::string why = std::strerror(EACCES);
#else
  const std::string why = std::strerror(EISDIR);
#endif
  struct row {
    int kind;
    const char* blocked;
    int line;
    int unit;
  };
  const row rows[] = {
      {1, "data_a.txt", 213, 110},
      {1, "data_b.txt", 219, 111},
      {2, "data_a.txt", 262, 110},
      {2, "data_b.txt", 268, 111},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.kind) + " " + r.blocked);
    // With data_a.txt blocked, data_b.txt is missing and must stay so: it is never
    // opened.
    const bool a_blocked = std::string(r.blocked) == "data_a.txt";
    session s;
    if (!a_blocked) s.files = {{"data_a.txt", "1 0\n"}};
    s.directories = {r.blocked};
    s.input = std::to_string(r.kind) + "\n1\ny\nn\n";
    outcome o = go(s);
    EXPECT_TRUE(same_bytes(out(dialogue()), o.out));
    EXPECT_EQ(check_report(o.err, {"At line " + std::to_string(r.line) + " of file " + b().name +
                                       " (unit = " + std::to_string(r.unit) + ")",
                                   reason_line("Cannot open file '" + std::string(r.blocked) + "': " + why)}),
              "");
    EXPECT_EQ(o.status, 2);
    file_map after = s.files;
    after[r.blocked] = "<not a file>";
    EXPECT_EQ(o.files, after);
  }
}

// Order 1000 and more: the three-column fields show asterisks from 1000 on. The
// identity matrix with the right-hand side 1..n, written with repeat counts.
std::string identity_rows(int n, bool complex) {
  std::string a;
  for (int i = 1; i <= n; ++i) {
    const int before = complex ? 2 * (i - 1) : i - 1, after = complex ? 2 * (n - i) + 1 : n - i;
    if (before > 0) a += std::to_string(before) + "*0 ";
    a += "1";
    if (after > 0) a += " " + std::to_string(after) + "*0";
    a += "\n";
  }
  return a;
}

TEST_P(Program, OrderOfAThousandShowsAsterisks) {
  const int n = 1001;
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    session s;
    s.files["data_a.txt"] = identity_rows(n, kind == 2);
    std::string rhs;
    for (int i = 1; i <= n; ++i) rhs += std::to_string(i) + (kind == 2 ? " 0\n" : "\n");
    s.files["data_b.txt"] = rhs;
    s.input = std::to_string(kind) + "\n" + std::to_string(n) + "\ny\nn\n";
    outcome o = go(s);
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    const std::string crlf = "\r\n";
    auto has = [&](std::string_view utf8_line) {
      return o.out.find(crlf + out(utf8_line) + crlf) != std::string::npos;
    };
    const std::string j = kind == 2 ? "   0.000E+00 j" : "";
    const std::string rj = kind == 2 ? "   0.000000000E+00 j" : "";
    EXPECT_TRUE(has(" Коэффициенты уравнения № 999"));
    EXPECT_TRUE(has(" Коэффициенты уравнения № ***"));
    EXPECT_TRUE(has("  a 999 =    0.000E+00" + j));
    EXPECT_TRUE(has("  a *** =    1.000E+00" + j));  // a(1000, 1000) and a(1001, 1001)
    EXPECT_TRUE(has("  b *** =    1.001E+03" + j));
    EXPECT_TRUE(has(" X (999) =    9.990000000E+02" + rj));
    EXPECT_TRUE(has(" X (***) =    1.000000000E+03" + rj));
    // The last root line, then the closing question.
    EXPECT_TRUE(ends_with(o.out, out(" X (***) =    1.001000000E+03" + rj + "\n" + closing())));
    // Every equation has its heading and n coefficient lines.
    const std::string heading = out(" Коэффициенты уравнения № ");
    std::size_t headings = 0, lines = 0;
    for (std::size_t k = o.out.find(heading); k != std::string::npos; k = o.out.find(heading, k + 1)) ++headings;
    for (std::size_t k = o.out.find("\r\n  a "); k != std::string::npos; k = o.out.find("\r\n  a ", k + 1)) ++lines;
    EXPECT_EQ(headings, static_cast<std::size_t>(n));
    EXPECT_EQ(lines, static_cast<std::size_t>(n) * n);

    // And the whole output, line for line: every coefficient, every right-hand side and
    // every root in its place, not only the lines around 1000.
    auto e = [](int k, int digits) {
      char text[32];
      std::snprintf(text, sizeof text, "%.*E", digits, static_cast<double>(k));
      return std::string(text);
    };
    std::string block;
    if (kind == 1) {
      std::vector<std::vector<std::string>> a(n, std::vector<std::string>(n, e(0, 3)));
      std::vector<std::string> rhs_shown, roots;
      for (int i = 1; i <= n; ++i) {
        a[i - 1][i - 1] = e(1, 3);
        rhs_shown.push_back(e(i, 3));
        roots.push_back(e(i, 9));
      }
      block = real_echo(a, rhs_shown) + real_roots(roots);
    } else {
      std::vector<std::vector<complex_text>> a(n, std::vector<complex_text>(n, {e(0, 3), e(0, 3)}));
      std::vector<complex_text> rhs_shown, roots;
      for (int i = 1; i <= n; ++i) {
        a[i - 1][i - 1] = {e(1, 3), e(0, 3)};
        rhs_shown.push_back({e(i, 3), e(0, 3)});
        roots.push_back({e(i, 9), e(0, 9)});
      }
      block = complex_echo(a, rhs_shown) + complex_roots(roots);
    }
    EXPECT_TRUE(same_bytes(out(dialogue() + block + closing()), o.out));
  }
}

// The byte counts of the largest arrays: the last order whose count fits asks the heap
// for it and is refused; the next one cannot be counted. Neither data file is touched.
TEST_P(Program, ByteCountLimits) {
  struct row {
    int kind;
    const char* n;
    int status;
    std::vector<std::string> head;
  };
  const std::string no_memory = std::strerror(ENOMEM);
  const std::string overflow = reason_line("Integer overflow when calculating the amount of memory to allocate");
  const row rows[] = {
      {1, "1518500249", 1,
       {"In file '" + b().name + "', around line 211: Error allocating 18446744049704496008 bytes: " + no_memory}},
      {1, "1518500250", 2, {overflow}},
      {1, "2147483647", 2, {overflow}},
      {2, "1073741823", 1,
       {"In file '" + b().name + "', around line 260: Error allocating 18446744039349813264 bytes: " + no_memory}},
      {2, "1073741824", 2, {overflow}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.n);
    session s;
    s.input = std::to_string(r.kind) + "\n" + r.n + "\ny\nn\n";
    outcome o = go(s);
#ifdef LINEQ_SANITIZE
    // The sanitizer's allocator announces a request that it cannot grant.
    o.err = without_lines_containing(o.err, "AddressSanitizer failed to allocate");
#endif
    EXPECT_TRUE(same_bytes(out(dialogue()), o.out));
    EXPECT_EQ(check_report(o.err, r.head), "");
    EXPECT_EQ(o.status, r.status);
    EXPECT_EQ(o.files, file_map{});
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Program, ::testing::ValuesIn(all_builds()), build_param_name);

}  // namespace
}  // namespace lineq_test

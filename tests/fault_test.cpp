// Fault cases, each a run of the real program (the UTF-8 build) on a POSIX system:
// standard output that refuses every write (a full device, a pipe whose reader has
// gone), standard streams closed at start, the end of standard input at each question
// when it is a pipe, data files removed or truncated between two runs, orders at and
// around the byte-count limits, and heap requests refused under a limit on the
// address space; standard streams set not to block, a file-size limit, named pipes as
// data files. Every run has a time limit, after which it is killed and the test
// fails: a program that spins or hangs instead of ending is a failure here, not a slow
// test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/posix.h"
#include "tests/support/program.h"

namespace lineq_test {
namespace {

const build& utf8() { return all_builds().back(); }

std::string out(std::string_view utf8_text) { return records(utf8_text); }

// Where a standard stream of the program goes.
enum class stream {
  file,         // a regular file (read for standard input, written otherwise)
  pipe,         // standard input: a pipe holding the input, its writing end closed
  dev_full,     // every write refused: the device is full
  broken_pipe,  // every write refused: a pipe whose reader has gone
  read_only,    // every write refused: a regular file open for reading only
  dev_null,
  closed,       // not open at all when the program starts
  // Set not to block (O_NONBLOCK on the open file description, as a parent may have
  // left it on a pipe or terminal that it shares with the program):
  late_pipe,      // standard input: a pipe, empty until the test writes the input a second after the start
  late_terminal,  // standard input: a terminal, the input typed a second after the start
  slow_pipe,      // standard output or the error stream: a pipe that the test reads slowly
  same_as_out,    // the error stream: the handle of standard output (a merged redirection)
};

struct streams {
  stream in = stream::file, out = stream::file, err = stream::file;
};

struct run_result {
  int status = -1000;   // exit status; negative: the signal that ended it
  bool timed_out = false;
  std::string out, err;  // what went to regular files or slowly read pipes; empty otherwise
  file_map files;        // the working directory afterwards
  long max_rss_kb = 0;
};

// More of the setting of a run.
struct extras {
  std::uint64_t file_size_limit = 0;     // RLIMIT_FSIZE of the program in bytes; 0: none
  std::vector<std::string> named_pipes;  // made in the working directory besides the files
  // Called with the working directory just before the program starts (to start the
  // writers of the named pipes, say).
  std::function<void(const std::string& work)> before_start;
};

constexpr int time_limit_seconds = 60;
// When the test writes the input of a late pipe or terminal, counted from the start.
constexpr auto input_delay = std::chrono::seconds(1);
// A slow pipe: nothing is read for a while, so that the program meets it full, then
// small pieces with pauses between them.
constexpr auto slow_start = std::chrono::milliseconds(200);
constexpr std::size_t slow_piece = 4096;
constexpr auto slow_pause = std::chrono::microseconds(500);

// Runs the program once in a fresh directory with the given files and streams.
run_result run_program(const session& s, streams how, const extras& x = {}) {
  temp_dir tmp;
  const std::string work = tmp / "work";
  std::filesystem::create_directory(work);
  write_files(work, s.files);
  for (const auto& name : x.named_pipes)
    if (mkfifo((work + "/" + name).c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
  const std::string in = tmp / "in", outf = tmp / "out", errf = tmp / "err";
  write_file(in, s.input);
  // Before the pipes below are made, so that a process started here holds none of them.
  if (x.before_start) x.before_start(work);
  // The test writes into a pipe whose reader may have gone.
  signal(SIGPIPE, SIG_IGN);
  int input_pipe[2] = {-1, -1};
  if (how.in == stream::pipe || how.in == stream::late_pipe) {
    // Input larger than the pipe would need a writer beside the program; the inputs
    // here are small.
    if (::pipe(input_pipe) != 0 || s.input.size() > 60000) throw std::runtime_error("input pipe");
    if (how.in == stream::pipe) {
      if (!s.input.empty() && write(input_pipe[1], s.input.data(), s.input.size()) != static_cast<ssize_t>(s.input.size()))
        throw std::runtime_error("input pipe");
      close(input_pipe[1]);
      input_pipe[1] = -1;
    }
  }
  int terminal = -1;  // the test's side of a late terminal
  std::string terminal_name;
  if (how.in == stream::late_terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0 || ptsname(terminal) == nullptr)
      throw std::runtime_error("no terminal");
    terminal_name = ptsname(terminal);
  }
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (how.out == stream::slow_pipe && ::pipe(out_pipe) != 0) throw std::runtime_error("output pipe");
  if (how.err == stream::slow_pipe && ::pipe(err_pipe) != 0) throw std::runtime_error("error pipe");
  const std::string exe = utf8().executable;
  std::fflush(nullptr);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The program must not lean on a disposition that the test happened to leave.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    auto no_block = [](int fd) { return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0; };
    auto place = [&](int fd, stream st, const std::string& file) {
      int from = -1;
      switch (st) {
        case stream::file:
          from = fd == 0 ? open(file.c_str(), O_RDONLY) : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          break;
        case stream::pipe: from = input_pipe[0]; break;
        case stream::dev_full: from = open("/dev/full", O_WRONLY); break;
        case stream::dev_null: from = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY); break;
        case stream::read_only: from = open(file.c_str(), O_RDONLY | O_CREAT, 0644); break;
        case stream::broken_pipe: {
          int p[2];
          if (::pipe(p) != 0) _exit(126);
          close(p[0]);
          from = p[1];
          break;
        }
        case stream::closed: close(fd); return;
        case stream::late_pipe:
          from = input_pipe[0];
          close(input_pipe[1]);
          if (!no_block(from)) _exit(126);
          break;
        case stream::late_terminal:
          from = open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
          close(terminal);
          break;
        case stream::slow_pipe: {
          int* p = fd == 1 ? out_pipe : err_pipe;
          close(p[0]);
          from = p[1];
          if (!no_block(from)) _exit(126);
          break;
        }
        case stream::same_as_out:
          if (dup2(1, fd) != fd) _exit(126);
          return;
      }
      if (from < 0) _exit(126);
      if (from != fd) {
        dup2(from, fd);
        close(from);
      }
    };
    if (chdir(work.c_str()) != 0) _exit(126);
    place(0, how.in, in);
    place(1, how.out, outf);
    place(2, how.err, errf);
    if (x.file_size_limit != 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(x.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(125);
    }
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (input_pipe[0] >= 0) close(input_pipe[0]);
  int late_input = how.in == stream::late_pipe ? input_pipe[1] : terminal;
  bool input_written = late_input < 0;
  // The test's ends of the slow pipes, and where their bytes go.
  struct slow {
    int fd;
    std::string* into;
  };
  run_result r;
  std::vector<slow> slow_pipes;
  if (out_pipe[0] >= 0) {
    close(out_pipe[1]);
    slow_pipes.push_back({out_pipe[0], &r.out});
  }
  if (err_pipe[0] >= 0) {
    close(err_pipe[1]);
    slow_pipes.push_back({err_pipe[0], &r.err});
  }

  int status = 0;
  struct rusage usage {};
  const auto deadline = started + std::chrono::seconds(time_limit_seconds);
  bool running = true;
  while (running || !slow_pipes.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (running) {
      if (wait4(pid, &status, WNOHANG, &usage) == pid) {
        running = false;
      } else if (now > deadline) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        r.timed_out = true;
        running = false;
      }
    }
    if (!input_written && now - started >= input_delay) {
      // Standard input comes now, all of it (a terminal takes it line by line).
      if (write(late_input, s.input.data(), s.input.size()) != static_cast<ssize_t>(s.input.size()) && running)
        throw std::runtime_error("late input");
      if (late_input == input_pipe[1]) close(late_input);  // the end of the input
      input_written = true;
    }
    bool any = false;
    if (now - started >= slow_start) {
      for (auto it = slow_pipes.begin(); it != slow_pipes.end();) {
        pollfd p{it->fd, POLLIN, 0};
        char piece[slow_piece];
        ssize_t n = poll(&p, 1, 0) > 0 ? read(it->fd, piece, sizeof piece) : -1;
        if (n == 0) {  // every writer has gone: the program has ended
          close(it->fd);
          it = slow_pipes.erase(it);
          continue;
        }
        if (n > 0) {
          it->into->append(piece, static_cast<std::size_t>(n));
          any = true;
        }
        ++it;
      }
    }
    std::this_thread::sleep_for(any ? std::chrono::duration_cast<std::chrono::microseconds>(slow_pause)
                                    : std::chrono::microseconds(2000));
  }
  if (terminal >= 0) close(terminal);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  r.max_rss_kb = usage.ru_maxrss;
  if (how.out == stream::file) r.out = read_file(outf);
  if (how.err == stream::file) r.err = read_file(errf);
  r.files = list_files(work);
  return r;
}

// The sample system of a real run, and its screen.
const file_map sample_files = {{"data_a.txt", "4 -2\n1 3\n"}, {"data_b.txt", "2\n11\n"}};
std::string sample_run() { return real_roots({"2.000000000E+00", "3.000000000E+00"}); }

// ---- Refused writes -----------------------------------------------------------------

// Every write to standard output is refused, for good (a pipe whose reader has gone, a
// file open for reading only, which also takes the path of a regular file's buffer) or
// for now (a full device). Neither is reported nor stops the program: it goes
// through the whole dialogue and both runs, and ends as it would have otherwise, also
// when it ends with a report.
TEST(Fault, StandardOutputThatRefusesEveryWrite) {
  struct row {
    const char* name;
    stream out;
  };
  const row rows[] = {{"a full device", stream::dev_full},
                      {"a pipe whose reader has gone", stream::broken_pipe},
                      {"a regular file open for reading only", stream::read_only}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    session s;
    s.files = sample_files;
    s.input = "1\n2\ny\ny\n2\n1\nn\nn\n";
    run_result normal = run_program(s, {stream::file, r.out, stream::file});
    EXPECT_FALSE(normal.timed_out);
    EXPECT_EQ(normal.status, 0);
    EXPECT_EQ(normal.err, "");
    EXPECT_EQ(normal.files, s.files);

    // A data_a.txt that holds one row: the second row meets the end of the file.
    session failing;
    failing.files = {{"data_a.txt", "4 -2\n"}, {"data_b.txt", "2\n11\n"}};
    failing.input = "1\n2\ny\nn\n";
    run_result fatal = run_program(failing, {stream::file, r.out, stream::file});
    EXPECT_FALSE(fatal.timed_out);
    EXPECT_EQ(fatal.status, 2);
    EXPECT_EQ(check_report(fatal.err, failed_request(utf8(), 215, 110, "data_a.txt", "End of file")), "");
    EXPECT_EQ(fatal.files, failing.files);
  }
}

// Much output that the device refuses: what waits for a later write is bounded, so the
// program neither grows without end nor spins (an order of 1000 with the echo writes
// about 24 MB).
TEST(Fault, LargeOutputToAFullDeviceStaysBounded) {
  session s;
  s.input = "1\n1000\ny\nn\n";
  std::string a;
  for (int i = 0; i < 1000; ++i) a += "1000*0\n";
  std::string b;
  for (int i = 0; i < 1000; ++i) b += "1\n";
  s.files = {{"data_a.txt", a}, {"data_b.txt", b}};
  run_result r = run_program(s, {stream::file, stream::dev_full, stream::file});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
#ifndef LINEQ_SANITIZE
  // The matrix takes 8 MB and the output 24 MB; what is refused may wait, but only up
  // to a bound of its own.
  EXPECT_LT(r.max_rss_kb, 40 * 1024) << "peak resident memory in KB";
#endif
}

// ---- Standard streams closed at start ---------------------------------------------------

// A data file opened while a standard descriptor is free must not take it: standard
// output's bytes would go into the file, or the fatal error report would overwrite it.
TEST(Fault, DataFilesNeverTakeTheStandardDescriptors) {
  const file_map short_a = {{"data_a.txt", "4 -2\n"}, {"data_b.txt", "2\n11\n"}};
  const std::string whole = out(dialogue() + sample_run() + closing() + dialogue() +
                                real_echo({{"4.000E+00"}}, {"2.000E+00"}) + real_roots({"5.000000000E-01"}) +
                                closing());
  struct row {
    const char* name;
    streams how;
    file_map files;
    const char* input;
    int status;
    std::string shown;  // standard output, where it is a file
  };
  const row rows[] = {
      {"standard output closed", {stream::file, stream::closed, stream::file}, sample_files,
       "1\n2\nn\ny\n1\n1\ny\nn\n", 0, ""},
      {"the error stream closed, a report while data_a.txt is open", {stream::file, stream::file, stream::closed},
       short_a, "1\n2\nn\n", 2, out(dialogue())},
      {"the error stream closed, a normal end", {stream::file, stream::file, stream::closed}, sample_files,
       "1\n2\nn\ny\n1\n1\ny\nn\n", 0, whole},
      {"both closed, a report", {stream::file, stream::closed, stream::closed}, short_a, "1\n2\nn\n", 2, ""},
      {"both closed, a normal end", {stream::file, stream::closed, stream::closed}, sample_files,
       "1\n2\nn\nn\n", 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    session s;
    s.files = r.files;
    s.input = r.input;
    run_result got = run_program(s, r.how);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.files, r.files);
    if (r.how.out == stream::file) {
      EXPECT_TRUE(same_bytes(r.shown, got.out));
    }
  }
}

// Standard input closed or empty from the start: the first question meets the end of
// the input, whatever kind of input it is.
TEST(Fault, StandardInputClosedOrEmptyAtStart) {
  for (stream in : {stream::closed, stream::dev_null, stream::pipe}) {
    SCOPED_TRACE(static_cast<int>(in));
    session s;
    run_result r = run_program(s, {in, stream::file, stream::file});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(same_bytes(out(std::string(head) + std::string(kind_prompt)), r.out));
    EXPECT_EQ(check_report(r.err, failed_request(utf8(), 15, 5, "stdin", "End of file")), "");
    EXPECT_EQ(r.files, file_map{});
  }
}

// ---- The end of standard input at each question ---------------------------------------

// Standard input a pipe that ends at each question in turn: each ends the program with
// the report of the request that meets it, once, without spinning.
TEST(Fault, EndOfPipedInputAtEachQuestion) {
  const std::string K(kind_prompt), C(count_prompt), E(bad_input);
  struct row {
    const char* input;
    std::string shown;
    int line;
  };
  const row rows[] = {
      {"", std::string(head) + K, 15},
      {"7\n", std::string(head) + K + K, 15},  // after a kind that is no kind
      {"x\n", std::string(head) + K + E, 15},  // after input that gives no integer
      {"2\n", std::string(head) + K + "\n" + C, 15},
      {"2\n-3", dialogue(), 200},  // the last answer has no line end
      {"1\n2\nn\n", dialogue() + sample_run() + closing(), 315},
      {"1\n2\nn\ny\n", dialogue() + sample_run() + closing() + std::string(head) + K, 15},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    session s;
    s.files = sample_files;
    s.input = r.input;
    run_result got = run_program(s, {stream::pipe, stream::file, stream::file});
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 2);
    EXPECT_TRUE(same_bytes(out(r.shown), got.out));
    EXPECT_EQ(check_report(got.err, failed_request(utf8(), r.line, 5, "stdin", "End of file")), "");
  }
}

// ---- Standard streams that do not block -------------------------------------------

// Standard input that does not block and has nothing yet (an empty pipe, a terminal
// where nothing is typed yet): the program waits for the input, which the test gives a
// second after the start, and the session runs as it would from a file.
TEST(Fault, InputThatDoesNotBlockIsWaitedFor) {
  for (stream in : {stream::late_pipe, stream::late_terminal}) {
    SCOPED_TRACE(in == stream::late_pipe ? "a pipe" : "a terminal");
    session s;
    s.files = sample_files;
    s.input = "1\n2\nn\nn\n";
    run_result r = run_program(s, {in, stream::file, stream::file});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_bytes(out(dialogue() + sample_run() + closing()), r.out));
  }
}

// A real system of order 300 with the echo: 2,193,977 bytes of standard output.
session order_300(const char* input) {
  session s;
  s.input = input;
  std::string a, b;
  for (int i = 1; i <= 300; ++i) {
    for (int j = 1; j <= 300; ++j) a += (i == j ? "1000" : std::to_string((i * 7 + j * 3) % 11 - 5)) + " ";
    a += "\n";
    b += std::to_string(i % 9 - 4) + "\n";
  }
  s.files = {{"data_a.txt", a}, {"data_b.txt", b}};
  return s;
}

// Standard output a pipe that does not block and is read slowly: every byte arrives,
// in order, exactly as into a file.
TEST(Fault, OutputThatDoesNotBlockLosesNothing) {
  session s = order_300("1\n300\ny\nn\n");
  run_result file = run_program(s, {});
  ASSERT_EQ(file.status, 0);
  ASSERT_EQ(file.out.size(), 2193977u);
  run_result r = run_program(s, {stream::file, stream::slow_pipe, stream::file});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.size(), file.out.size());
  EXPECT_TRUE(same_bytes(file.out, r.out));
}

// The same pipe as standard output and as the error stream: the report that follows
// 2 MB of output meets a pipe that is full, and arrives whole after the output.
TEST(Fault, ReportOnAnErrorStreamThatDoesNotBlockArrivesWhole) {
  session s = order_300("1\n300\ny\n");  // the input ends at the closing question
  run_result file = run_program(s, {});
  ASSERT_EQ(file.status, 2);
  run_result r = run_program(s, {stream::file, stream::slow_pipe, stream::same_as_out});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 2);
  ASSERT_GT(r.out.size(), file.out.size());
  EXPECT_TRUE(same_bytes(file.out, r.out.substr(0, file.out.size())));
  EXPECT_EQ(check_report(r.out.substr(file.out.size()), failed_request(utf8(), 315, 5, "stdin", "End of file")),
            "");
}

// ---- A file-size limit -----------------------------------------------------------------

// Standard output a regular file under a file-size limit: the writes past the limit
// are refused (and not the process ended by a signal). The file holds the output up to
// the limit, the program goes on to its end and ends with its own status; a report
// still ends with 2 where the limit cuts the error stream too, or where the error
// stream is the same file.
TEST(Fault, FileSizeLimitCutsTheOutputAndNothingElse) {
  const std::string normal = "1\n2\nn\ny\n1\n2\nn\nn\n";
  const std::string cut_short = "1\n2\nn\ny\n1\n2\nn\n";  // ends at the second closing question
  struct row {
    const char* name;
    std::uint64_t limit;
    std::string input;
    stream err;
    int status;
  };
  const row rows[] = {
      {"a normal end", 1024, normal, stream::file, 0},
      {"a report, the error stream under the limit too", 100, cut_short, stream::file, 2},
      {"a report into the same file as the output", 1024, cut_short, stream::same_as_out, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    session s;
    s.files = sample_files;
    s.input = r.input;
    run_result whole = run_program(s, {stream::file, stream::file, r.err});
    ASSERT_EQ(whole.status, r.status);
    ASSERT_GT(whole.out.size(), r.limit);
    extras limited;
    limited.file_size_limit = r.limit;
    run_result got = run_program(s, {stream::file, stream::file, r.err}, limited);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.files, s.files);
    if (r.err == stream::same_as_out) {
      // The output's bytes and the report's mixed in one file: just its first bytes.
      EXPECT_EQ(got.out.size(), r.limit);
      EXPECT_TRUE(same_bytes(out(dialogue()), got.out.substr(0, out(dialogue()).size())));
    } else {
      EXPECT_TRUE(same_bytes(whole.out.substr(0, r.limit), got.out));
      // Where the report is cut, its first lines are all there is to compare.
      EXPECT_EQ(got.err, whole.err.substr(0, std::min<std::size_t>(whole.err.size(), r.limit)));
    }
  }
}

// ---- Named pipes as data files -----------------------------------------------------------

// A process that writes bytes into a named pipe: it waits delay_ms, opens the pipe for
// writing (waiting there for a reader), writes everything and closes it.
pid_t start_writer(const std::string& path, const std::string& bytes, int delay_ms) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (delay_ms > 0) usleep(static_cast<useconds_t>(delay_ms) * 1000);
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) _exit(2);
      done += static_cast<std::size_t>(n);
    }
    close(fd);
    _exit(0);
  }
  return pid;
}

// The writer's exit status, after at most a few seconds (then it is ended: -1).
int finish_writer(pid_t pid) {
  int status = 0;
  for (int tries = 0; tries < 500; ++tries) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// A data file that is a named pipe is read to the end of what its writer gives: a
// writer that stops early gives the end of the file, as a short file does; one that
// gives everything, the roots. Whether the writer is there before the program (waiting
// in its own open) or comes a second later makes no difference.
TEST(Fault, NamedPipeAsADataFileEndsWithItsWriter) {
  struct row {
    const char* name;
    const char* pipe;   // the data file that is a named pipe
    const char* bytes;  // what its writer sends
    bool writer_first;  // waiting in its open before the program starts; else a second after
    int status;
    std::string shown;
    int line, unit;  // of the report, when the status is 2
  };
  const std::string roots = dialogue() + sample_run() + closing();
  const row rows[] = {
      {"data_a.txt, one row of two, the writer first", "data_a.txt", "4 -2\n", true, 2, dialogue(), 215, 110},
      {"data_a.txt, one row of two, the writer later", "data_a.txt", "4 -2\n", false, 2, dialogue(), 215, 110},
      {"data_a.txt, both rows, the writer first", "data_a.txt", "4 -2\n1 3\n", true, 0, roots, 0, 0},
      {"data_a.txt, both rows, the writer later", "data_a.txt", "4 -2\n1 3\n", false, 0, roots, 0, 0},
      {"data_b.txt, all of it, the writer first", "data_b.txt", "2\n11\n", true, 0, roots, 0, 0},
      {"data_b.txt, one number of two, the writer later", "data_b.txt", "2\n", false, 2, dialogue(), 221, 111},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    session s;
    s.files = sample_files;
    s.files.erase(r.pipe);
    s.input = "1\n2\nn\nn\n";
    pid_t writer = -1;
    extras x;
    x.named_pipes = {r.pipe};
    x.before_start = [&](const std::string& work) {
      writer = start_writer(work + "/" + r.pipe, r.bytes, r.writer_first ? 0 : 1000);
      if (r.writer_first) usleep(300000);  // long enough to be waiting in its open
    };
    run_result got = run_program(s, {}, x);
    EXPECT_EQ(finish_writer(writer), 0);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, r.status);
    EXPECT_TRUE(same_bytes(out(r.shown), got.out));
    if (r.status == 2) {
      EXPECT_EQ(check_report(got.err, failed_request(utf8(), r.line, r.unit, r.pipe, "End of file")), "");
    } else {
      EXPECT_EQ(got.err, "");
    }
    file_map left = s.files;
    left[r.pipe] = "<not a file>";
    EXPECT_EQ(got.files, left);
  }
}

// ---- Data files changed between two runs ----------------------------------------------

// The first run reads the sample; while the program waits at the closing question the
// test removes or truncates a data file and answers yes. The second run reads what is
// there now: a removed file is created empty, a truncated one ends early.
TEST(Fault, DataFileRemovedOrTruncatedBetweenTwoRuns) {
  struct row {
    const char* name;
    const char* file;
    bool remove;
    const char* left;  // the file's contents when truncated
    int line;
    int unit;
  };
  const row rows[] = {
      {"data_a.txt removed", "data_a.txt", true, "", 215, 110},
      {"data_b.txt removed", "data_b.txt", true, "", 221, 111},
      {"data_a.txt truncated to its first row", "data_a.txt", false, "4 -2\n", 215, 110},
      {"data_a.txt truncated inside its second row", "data_a.txt", false, "4 -2\n1", 215, 110},
      {"data_b.txt truncated to nothing", "data_b.txt", false, "", 221, 111},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir tmp;
    const std::string work = tmp / "work";
    std::filesystem::create_directory(work);
    write_files(work, sample_files);
    posix::piped_program p(utf8().executable, work, tmp / "err");
    p.type("1\n2\nn\n");
    ASSERT_TRUE(p.read_until_end_is(std::string(closing_question), 30000)) << p.output();
    const std::string file = work + "/" + r.file;
    if (r.remove) {
      std::filesystem::remove(file);
    } else {
      std::filesystem::resize_file(file, std::strlen(r.left));
    }
    p.type("y\n1\n2\nn\n");
    EXPECT_EQ(p.finish(30000), 2);
    EXPECT_TRUE(same_bytes(out(dialogue() + sample_run() + closing() + dialogue()), p.output()));
    EXPECT_EQ(check_report(read_file(tmp / "err"), failed_request(utf8(), r.line, r.unit, r.file, "End of file")),
              "");
    file_map left = sample_files;
    left[r.file] = r.left;
    EXPECT_EQ(list_files(work), left);
  }
}

// ---- Orders around the byte-count limits ------------------------------------------------

std::uint64_t bytes_of(std::uint64_t size, std::uint64_t n) { return size * n * n; }

// The largest orders whose matrix can still be counted, those just past them and the
// extremes of a 32-bit order. A count that fits is asked of the heap, which refuses so
// much; one that does not fit gets the report without a place. Nothing is allocated
// or touched in either case, and an order of 0 or less reads no coefficient.
TEST(Fault, OrdersAroundTheByteCountLimits) {
  const std::string no_memory = std::strerror(ENOMEM);
  const std::string overflow = reason_line("Integer overflow when calculating the amount of memory to allocate");
  auto refused = [&](int line, std::uint64_t bytes) {
    return std::vector<std::string>{"In file 'lineq_utf8', around line " + std::to_string(line) +
                                    ": Error allocating " + std::to_string(bytes) + " bytes: " + no_memory};
  };
  struct row {
    int kind;
    std::int64_t n;
    int status;
    std::vector<std::string> head;
  };
  const row rows[] = {
      {1, 1518500248, 1, refused(211, bytes_of(8, 1518500248))},
      {1, 1518500251, 2, {overflow}},
      {1, 2147483646, 2, {overflow}},
      {2, 1073741822, 1, refused(260, bytes_of(16, 1073741822))},
      {2, 1073741825, 2, {overflow}},
      {2, 1518500249, 2, {overflow}},  // fits a real matrix, not a complex one
      {2, 2147483647, 2, {overflow}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.kind) + " " + std::to_string(r.n));
    session s;
    s.input = std::to_string(r.kind) + "\n" + std::to_string(r.n) + "\ny\nn\n";
    run_result got = run_program(s, {});
    std::string err;
    // The sanitizers' allocator announces a request that it cannot grant.
    for (const auto& line : split_lines(got.err))
      if (line.find("AddressSanitizer failed to allocate") == std::string::npos) err += line + "\n";
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(check_report(err, r.head), "");
    EXPECT_TRUE(same_bytes(out(dialogue()), got.out));
    EXPECT_EQ(got.files, file_map{});
  }
  // The most negative order is an order of 0 or less: a run that reads nothing.
  session s;
  s.input = "2\n-2147483648\nn\nn\n";
  s.files = {{"data_b.txt", "\n"}};
  run_result got = run_program(s, {});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  EXPECT_TRUE(same_bytes(out(dialogue() + complex_roots({}) + closing()), got.out));
  EXPECT_EQ(got.files, (file_map{{"data_a.txt", ""}, {"data_b.txt", "\n"}}));
}

// ---- A heap under a limit -------------------------------------------------------------------

// The program is started, and once it waits at its first question its address space is
// limited to what it holds then and 12 MB more. An order of 1000 (a matrix of 8 MB)
// fits, and fits again in the next run, as the first run freed its arrays; an order of
// 1400 (15.68 MB) is refused, with the failed-allocation report.
TEST(Fault, HeapLimitedWhileTheProgramRuns) {
#ifdef LINEQ_SANITIZE
  GTEST_SKIP() << "the sanitizers keep freed memory mapped for a while, so a second run under the "
                  "same limit would be refused";
#else
  temp_dir tmp;
  const std::string work = tmp / "work";
  std::filesystem::create_directory(work);
  std::string a, b;
  for (int i = 0; i < 1000; ++i) a += "/\n";  // every row left at zero
  for (int i = 0; i < 1000; ++i) b += "1\n";
  write_files(work, {{"data_a.txt", a}, {"data_b.txt", b}});
  posix::piped_program p(utf8().executable, work, tmp / "err");
  ASSERT_TRUE(p.read_until_end_is(std::string(kind_prompt), 30000)) << p.output();

  std::ifstream statm("/proc/" + std::to_string(p.pid()) + "/statm");
  std::uint64_t pages = 0;
  ASSERT_TRUE(statm >> pages);
  const std::uint64_t limit = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (12u << 20);
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = limit;
  ASSERT_EQ(prlimit(p.pid(), RLIMIT_AS, &rl, nullptr), 0) << std::strerror(errno);

  p.type("1\n1000\nn\n");
  ASSERT_TRUE(p.read_until_end_is(std::string(closing_question), 60000)) << p.output();
  p.type("y\n1\n1000\nn\n");
  ASSERT_TRUE(p.read_until_end_is(std::string(closing_question), 60000)) << p.output();
  p.type("y\n1\n1400\nn\n");
  EXPECT_EQ(p.finish(60000), 1);
  EXPECT_EQ(check_report(read_file(tmp / "err"), {"In file 'lineq_utf8', around line 211: Error allocating "
                                                  "15680000 bytes: " + std::string(std::strerror(ENOMEM))}),
            "");
#endif
}

}  // namespace
}  // namespace lineq_test

// Large inputs, each run through the real program (the UTF-8 build) with a bound on its
// time and on its peak resident memory:
//   - a data file of 1 GB, read without being loaded whole;
//   - one line of 100 MB in a data file;
//   - a number of 1,000,000 digits, rounded correctly;
//   - a number of 300 MB in data_a.txt, and one whose point 300,000,000 zeros and an
//     exponent move, each read with the memory of a short one;
//   - endless digits through a named pipe as data_a.txt, for a few seconds;
//   - a repeat count of 200000000 in requests of two items, served without 200000000
//     steps;
//   - an answer of 20 million characters at a yes/no question;
//   - chislointeger fed a million bad lines.
// The bounds are generous for an optimised build on an ordinary machine (each case takes
// well under a few seconds there and a few MB) and far below what a program that loads a file
// whole, keeps a whole line or serves each copy of a repeated value by a step of its
// own would need.
// Not a test: it is run by hand (bench/large_inputs.sh), needs about 1.2 GB of free
// disk in the temporary directory, and prints one line per case. A case that gives a
// wrong result or passes a bound fails the run (exit status 1).
//
//   large_inputs [program] [case...]    the program defaults to the built lineq_utf8
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string program = LINEQ_EXE_UTF8;

struct measured {
  int status = -1;  // exit status, or minus the signal
  bool stopped = false;  // still running after its input had ended: killed
  double seconds = 0;
  long rss_mb = 0;
  std::string out_tail;  // the last bytes of standard output
  std::uint64_t out_lines = 0;  // line feeds in standard output
  std::string err;
};

// Writes a file in pieces, so that no case holds its input in memory.
class writer {
 public:
  explicit writer(const fs::path& p) : f_(p, std::ios::binary) {}
  writer& put(const std::string& s) {
    f_.write(s.data(), static_cast<std::streamsize>(s.size()));
    return *this;
  }
  // bytes of the repeated piece, cut to the exact count.
  writer& repeat(const std::string& piece, std::uint64_t bytes) {
    std::string block;
    while (block.size() < (1u << 20)) block += piece;
    block.resize(block.size() - block.size() % piece.size());
    while (bytes >= block.size()) {
      put(block);
      bytes -= block.size();
    }
    while (bytes >= piece.size()) {
      put(piece);
      bytes -= piece.size();
    }
    put(piece.substr(0, bytes));
    return *this;
  }

 private:
  std::ofstream f_;
};

std::string tail_of(const fs::path& p, std::size_t n) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return {};
  std::streamoff size = f.tellg();
  std::streamoff from = size > static_cast<std::streamoff>(n) ? size - static_cast<std::streamoff>(n) : 0;
  f.seekg(from);
  std::string s(static_cast<std::size_t>(size - from), '\0');
  f.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// Writes digits into the named pipe for the given time, then closes it; returns the
// bytes written. The first open waits for the program to open the pipe.
std::uint64_t feed_digits(const fs::path& fifo, double seconds) {
  signal(SIGPIPE, SIG_IGN);  // a program that has gone ends the feed
  // Not blocking while the program has not opened the pipe yet, so that a program
  // that never does leaves the feed without bytes, not waiting for ever.
  int fd = -1;
  for (int k = 0; k < 1000 && fd < 0; ++k) {
    fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return 0;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const std::string block(1 << 20, '7');
  std::uint64_t fed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) break;
    fed += static_cast<std::uint64_t>(n);
  }
  close(fd);
  return fed;
}

// Runs the program in dir with standard input from the file "in" there; standard
// output goes to "out", the error stream to "err". With fifo_seconds, data_a.txt is a
// named pipe that a second process feeds with digits for that long; a program still
// running a second after the feed has ended is killed (it may hold a writing end of the
// pipe itself, so that the pipe never ends), and the bytes fed go to fed_mb.
measured run(const fs::path& dir, double fifo_seconds, std::uint64_t& fed_mb) {
  fs::create_directories(dir / "work");
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open((dir / "in").c_str(), O_RDONLY);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir((dir / "work").c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  measured m;
  int status = 0;
  struct rusage usage {};
  bool waited = false;
  if (fifo_seconds > 0) {
    int fed[2];
    if (pipe(fed) != 0) std::abort();
    pid_t feeder = fork();
    if (feeder == 0) {
      close(fed[0]);
      const std::uint64_t n = feed_digits(dir / "work/data_a.txt", fifo_seconds);
      _exit(write(fed[1], &n, sizeof n) == sizeof n ? 0 : 1);
    }
    close(fed[1]);
    std::uint64_t n = 0;
    if (read(fed[0], &n, sizeof n) != sizeof n) n = 0;
    close(fed[0]);
    waitpid(feeder, nullptr, 0);
    fed_mb = n >> 20;
    for (int k = 0; k < 100 && !waited; ++k) {
      waited = wait4(pid, &status, WNOHANG, &usage) == pid;
      if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!waited) {
      m.stopped = true;
      kill(pid, SIGKILL);
    }
  }
  if (!waited) wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  m.rss_mb = usage.ru_maxrss / 1024;
  m.out_tail = tail_of(dir / "out", 4096);
  std::ifstream out(dir / "out", std::ios::binary);
  char buf[1 << 16];
  while (out.read(buf, sizeof buf) || out.gcount() > 0) m.out_lines += std::count(buf, buf + out.gcount(), '\n');
  std::ifstream e(dir / "err");
  m.err.assign(std::istreambuf_iterator<char>(e), {});
  return m;
}

void write_text(const fs::path& p, const std::string& s) { writer(p).put(s); }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct bench_case {
  const char* name;
  double max_seconds;
  long max_rss_mb;
  std::uint64_t min_lines;  // of standard output
  // Writes the inputs into dir (in, work/data_a.txt, work/data_b.txt); returns what the
  // end of standard output must hold.
  std::function<std::string(const fs::path&)> prepare;
  // When set, work/data_a.txt is a named pipe fed with digits for this many seconds
  // (run), and at least min_fed_mb must have passed through it.
  double fifo_seconds = 0;
  std::uint64_t min_fed_mb = 0;
};

// The closing question of the UTF-8 build, which ends the output of a normal end.
const std::string closing = " Запустить программу повторно? (Y/N) ";

const std::vector<bench_case> cases = {
    // A real system of order 2 in a data_a.txt of 1 GB: the first row's line goes on
    // for 512 MB of values that are not read (dropped with the rest of the line), then
    // 512 MB of blank lines stand before the second row.
    {"data_file_1gb", 20, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       writer(d / "work/data_a.txt")
           .put("4 -2")
           .repeat(" 12345.678e-3", 512ull << 20)
           .put("\n")
           .repeat(" \t \r\n", 512ull << 20)
           .put("1 3\n");
       write_text(d / "work/data_b.txt", "2\n11\n");
       write_text(d / "in", "1\n2\nn\nn\n");
       return " X (  1) =    2.000000000E+00\r\n X (  2) =    3.000000000E+00\r\n\r\n" + closing;
     }},
    // One line of 100 MB: the two values of the first row stand 50 MB of blanks apart,
    // and 50 MB of further values follow them on the same line.
    {"line_100mb", 5, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       writer(d / "work/data_a.txt")
           .put("4")
           .repeat(" \t", 50ull << 20)
           .put("-2")
           .repeat(", 9", 50ull << 20)
           .put("\n1 3\n");
       write_text(d / "work/data_b.txt", "2\n11\n");
       write_text(d / "in", "1\n2\nn\nn\n");
       return " X (  1) =    2.000000000E+00\r\n X (  2) =    3.000000000E+00\r\n\r\n" + closing;
     }},
    // b(1) has 1,000,000 digits: the midpoint between 1 and the next double, 1 + 2^-52,
    // written out exactly, then zeros, then a last digit 1. It lies just above the
    // midpoint, so it must round up to 1 + 2^-52; the system x1 = b1, x1 + x2 = 1 then
    // gives x2 = 1 - b1 = -2^-52 exactly. (Rounded down, x2 would be 0.)
    {"number_1m_digits_above_midpoint", 2, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       const std::string midpoint = "1.00000000000000011102230246251565404236316680908203125";
       writer(d / "work/data_b.txt").put(midpoint).repeat("0", 1000000 - (midpoint.size() - 1) - 1).put("1\n1\n");
       write_text(d / "work/data_a.txt", "1 0\n1 1\n");
       write_text(d / "in", "1\n2\nn\nn\n");
       return " X (  2) =   -2.220446049E-16\r\n\r\n" + closing;
     }},
    // The same midpoint with zeros to 1,000,000 digits: a tie, which goes to the even
    // neighbour, 1 itself, and x2 = 0.
    {"number_1m_digits_at_midpoint", 2, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       const std::string midpoint = "1.00000000000000011102230246251565404236316680908203125";
       writer(d / "work/data_b.txt").put(midpoint).repeat("0", 1000000 - (midpoint.size() - 1)).put("\n1\n");
       write_text(d / "work/data_a.txt", "1 0\n1 1\n");
       write_text(d / "in", "1\n2\nn\nn\n");
       return " X (  2) =    0.000000000E+00\r\n\r\n" + closing;
     }},
    // One number of 300 MB in data_a.txt: a one and zeros, beyond the largest double
    // (the echo shows it), so the root of the system of order 1 is 1 / Infinity.
    {"number_300mb_infinity", 10, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       writer(d / "work/data_a.txt").put("1").repeat("0", 300000000 - 1).put("\n");
       write_text(d / "work/data_b.txt", "1\n");
       write_text(d / "in", "1\n1\ny\nn\n");
       return "  a   1 =     Infinity\r\n\r\n Коэффициенты правой части:\r\n  b   1 =    1.000E+00\r\n\r\n"
              " Корни системы:\r\n ----------------------------\r\n X (  1) =    0.000000000E+00\r\n\r\n" +
              closing;
     }},
    // 0.25 written with 300,000,000 zeros between the point and the 25, and an exponent
    // that moves the point back: the root of a(1) x = 1 is 4 exactly.
    {"number_300m_zeros_quarter", 10, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       writer(d / "work/data_a.txt").put("0.").repeat("0", 300000000).put("25e300000000\n");
       write_text(d / "work/data_b.txt", "1\n");
       write_text(d / "in", "1\n1\nn\nn\n");
       return " X (  1) =    4.000000000E+00\r\n\r\n" + closing;
     }},
    // data_a.txt is a named pipe through which digits come without end for 4 seconds:
    // one number that grows as long as the feed lasts, read in bounded memory. Where the
    // end of the feed is the end of the pipe, the number is complete then (beyond the
    // largest double) and the run ends normally; where it is not, the program is still
    // waiting for more and is stopped, and only its memory and the bytes that it took
    // count.
    {"endless_digits_fifo", 10, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       if (mkfifo((d / "work/data_a.txt").c_str(), 0644) != 0) std::perror("mkfifo");
       write_text(d / "work/data_b.txt", "1\n");
       write_text(d / "in", "1\n1\nn\nn\n");
       return " X (  1) =    0.000000000E+00\r\n\r\n" + closing;
     },
     4, 256},
    // Every request of 200 runs in one invocation begins with the largest repeat count,
    // 200000000: the two numbers of the one row and the two of the right-hand side of
    // each complex run of order 1, and the answers to both yes/no questions. Served one
    // copy per step, these 800 requests would take 1.6e11 steps.
    {"repeat_count_200000000", 1, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       write_text(d / "work/data_a.txt", "200000000*1\n");
       write_text(d / "work/data_b.txt", "200000000*2\n");
       writer in(d / "in");
       for (int k = 0; k < 200; ++k) in.put("2\n1\n200000000*n\n").put(k + 1 < 200 ? "200000000*y\n" : "n\n");
       // (2 + 2j) / (1 + 1j)
       return " X (  1) =    2.000000000E+00   0.000000000E+00 j\r\n\r\n" + closing;
     }},
    // The answer to the echo question is one line of 20 million letters, and the one to
    // the closing question a quoted text of 20 million: only the first three bytes of
    // each are kept ("yyy" and "nnn", both no).
    {"answer_20m_characters", 2, 16, 0,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       writer(d / "in").put("1\n0\n").repeat("y", 20000000).put("\n'").repeat("n", 20000000).put("'\n");
       return " ----------------------------\r\n\r\n" + closing;
     }},
    // A million lines that give no integer at the kind question, each answered with
    // the error line, then a valid answer.
    {"chislointeger_1m_bad_lines", 10, 16, 1000000,
     [](const fs::path& d) {
       fs::create_directories(d / "work");
       writer(d / "in").repeat("abc\n", 4000000).put("1\n0\nn\nn\n");
       return " ----------------------------\r\n\r\n" + closing;
     }},
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> only;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a.find('/') != std::string::npos) program = a;
    else only.push_back(a);
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("lineq-large-" + std::to_string(getpid()));
  std::printf("%-34s %10s %10s %9s %9s  %s\n", "case", "seconds", "bound", "RSS MB", "bound", "result");
  bool all_good = true;
  for (const auto& c : cases) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
    const fs::path dir = root / c.name;
    fs::create_directories(dir);
    const std::string want = c.prepare(dir);
    std::uint64_t fed_mb = 0;
    measured m = run(dir, c.fifo_seconds, fed_mb);
    fs::remove_all(dir);
    std::string result = "ok";
    if (c.fifo_seconds > 0 && fed_mb < c.min_fed_mb) result = "only " + std::to_string(fed_mb) + " MB fed";
    else if (m.stopped) result = m.rss_mb > c.max_rss_mb ? "too much memory" : "ok, stopped while waiting";
    else if (m.status != 0) result = "exit status " + std::to_string(m.status) + ": " + m.err.substr(0, 200);
    else if (!contains(m.out_tail, want)) result = "wrong output; it ends with: " + m.out_tail.substr(m.out_tail.size() > 300 ? m.out_tail.size() - 300 : 0);
    else if (m.out_lines < c.min_lines) result = "only " + std::to_string(m.out_lines) + " lines of output";
    else if (m.seconds > c.max_seconds) result = "too slow";
    else if (m.rss_mb > c.max_rss_mb) result = "too much memory";
    if (c.fifo_seconds > 0) result += " (" + std::to_string(fed_mb) + " MB fed)";
    if (result.rfind("ok", 0) != 0) all_good = false;
    std::printf("%-34s %10.2f %10.0f %9ld %9ld  %s\n", c.name, m.seconds, c.max_seconds, m.rss_mb, c.max_rss_mb,
                result.c_str());
    std::fflush(stdout);
  }
  fs::remove_all(root);
  return all_good ? 0 : 1;
}

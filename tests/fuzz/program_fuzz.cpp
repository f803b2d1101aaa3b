// Fuzz target: the whole program, its dialogue and both kinds of run, fed arbitrary
// standard input and arbitrary data files, on standard streams and data files of every
// kind the program meets.
//
// An input is split at the byte 0x1E (record separator) into up to four parts:
//   standard input | data_a.txt | data_b.txt | options
// A part that is missing is a data file that does not exist (the program creates it
// empty); an empty part is an empty file. Each data file holds at most 200 bytes, so
// at most about a hundred rows reach the solver and one run stays cheap; standard
// input at most 1024; the options at most 4 bytes (a whole input is thus at most 1431
// bytes, run.sh's -max_len). Option byte 0 chooses the streams:
//   bits 0-1  standard input: a pipe, a regular file, closed, /dev/null
//   bits 2-3  standard output: a regular file, /dev/full, a pipe whose reader has
//             gone, closed
//   bits 4-5  the error stream: a regular file, /dev/full, closed, a pipe whose
//             reader has gone
//   bit  6    data_a.txt is a directory (its part is not used), which no open takes
//   bit  7    data_b.txt is a directory
// Option byte 1 chooses setups that only change how the bytes travel, each overriding
// byte 0 for its stream:
//   bit  0    standard input is a pipe set not to block, which this process fills in
//             pieces while the program runs (paced by byte 2)
//   bits 1-2  standard output: as byte 0; a pipe set not to block, of one page, that
//             this process reads in pieces (paced by byte 3); a regular file under a
//             file-size limit (byte 3 gives the limit; a regular-file error stream
//             then comes through a pipe that this process reads, out of the limit's
//             reach); one socket set not to block for both standard input and output,
//             fed and read in pieces (bytes 2 and 3)
//   bit  3    data_a.txt is a named pipe (when it has a part and is no directory),
//             whose writer, this process, writes the part and closes at each open
//   bit  4    data_b.txt is a named pipe
//   bits 5-6  the free bytes that the pipe of standard output is left with at the
//             start, the rest filled by this process before the program starts: all
//             of them, 1024, 96 or none, so that the program may find it full at once
// Byte 2 paces the feeding of standard input, byte 3 the reading of standard output:
//   bits 0-3  the piece, 1 to 65536 bytes
//   bits 4-5  the wait before the first piece: 0, 1, 3 or 10 ms from the start
//   bits 6-7  the wait between the first sixteen pieces: 0, 50, 300 or 1000 us
// As a file-size limit byte 3 is (b & 63) << 3 * (b >> 6): 0 to 32256 bytes.
//
// Each input runs the program once (twice with setups, below), in a child process,
// in a scratch directory of its own that holds only the data files. By default the
// child is a fork of this process that calls the program's own entry
// (driver/main.cpp, compiled in under another name), and it hands the coverage it
// gathered back to the fuzzer before it ends, so the fuzzer sees which paths of the
// program an input took. With the environment variable LINEQ_FUZZ_PROGRAM set to a
// built program, the child runs that executable instead (no coverage: for replaying a
// corpus against a real build; it must be the UTF-8 build, whose texts the checks
// expect). With LINEQ_FUZZ_SHOW set, each run's exit status, standard output and error
// stream are printed, for looking at what an input does.
//
// An input with any setup of byte 1 runs twice: first with each such stream or data
// file in its plain form (a pipe filled before the start, a regular file without
// limit), then as chosen; the two runs must agree, since the setups change nothing the
// program may tell apart: the same exit status, the same error stream (frame addresses
// aside) and the same standard output, or under a file-size limit its first bytes, as
// many as the limit allows.
//
// A fatal error report that ends the program is an expected outcome. Findings, each
// of which aborts with its reason:
//  - the child ended by a signal: a crash, or a hang (it has 20 seconds) or an output
//    beyond 256 MB (the limits of its time and file size); an output that reaches
//    256 MB without one;
//  - an exit status other than 0, 1 and 2;
//  - anything from the sanitizers (they report into a file of their own);
//  - on an error stream that this process sees: text after a normal end, or a report
//    that is not one of the program's (its head, the trace heading and the numbered
//    frames);
//  - on a standard output that this process sees in whole: a line feed that ends no
//    CR LF record, or, after a normal end, last bytes other than the closing
//    question's open record;
//  - a data file changed (one that did not exist may only have been created empty; a
//    named pipe must stay one), or any other file left in the directory;
//  - the two runs of an input with setups disagree.
// Memory: the child may map 32 MB beyond what it started with; a larger array is
// refused, which the program reports with exit status 1.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/texts.h"
#include "tests/fuzz/coverage_export.h"

// The program's entry, compiled in from driver/main.cpp.
int lineq_program_main();

extern "C" {
// Where the sanitizers write their reports.
void __sanitizer_set_report_fd(void* fd) __attribute__((weak));
}

namespace {

constexpr std::size_t max_data_file = 200;
constexpr std::size_t max_input = 1024;
constexpr std::size_t max_options = 4;
constexpr unsigned time_limit_seconds = 20;
constexpr rlim_t file_size_limit = 256u << 20;
constexpr rlim_t memory_headroom = 32u << 20;
const std::string source_name(driver::texts.source_name);

std::string scratch;  // the scratch directory; work/ in it is the program's
void remove_tree(const std::string& p);

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "program_fuzz: %s\n", what.c_str());
  if (!scratch.empty()) remove_tree(scratch);
  std::abort();
}

const char* program = nullptr;  // LINEQ_FUZZ_PROGRAM
bool show = false;              // LINEQ_FUZZ_SHOW

// The coverage counters, and the child's copy of them, shared with this process.
unsigned char* counters = nullptr;
unsigned char* shared_counters = nullptr;
std::size_t counter_count = 0;

std::string path(const char* name) { return scratch + "/" + name; }
std::string work_path(const std::string& name) { return scratch + "/work/" + name; }

void write_file(const std::string& p, std::string_view bytes) {
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) finding("cannot write " + p);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) finding("cannot write " + p);
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}

std::optional<std::string> read_file(const std::string& p) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return s;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

void remove_tree(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const auto& n : entries(p)) remove_tree(p + "/" + n);
    rmdir(p.c_str());
  } else {
    unlink(p.c_str());
  }
}

// ---- What the program left ------------------------------------------------------------

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> v;
  std::size_t from = 0;
  while (from < s.size()) {
    std::size_t lf = s.find('\n', from);
    if (lf == std::string_view::npos) lf = s.size();
    v.emplace_back(s.substr(from, lf - from));
    from = lf + 1;
  }
  return v;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// "At line N of file lineq_utf8 (unit = U)" or "(unit = U, file = 'NAME')".
bool place_line(std::string_view s) {
  const std::string_view head = "At line ";
  if (!starts_with(s, head)) return false;
  s.remove_prefix(head.size());
  std::size_t sp = s.find(' ');
  if (sp == std::string_view::npos || !all_digits(s.substr(0, sp))) return false;
  s.remove_prefix(sp);
  const std::string mid = std::string(" of file ") + source_name + " (unit = ";
  if (!starts_with(s, mid)) return false;
  s.remove_prefix(mid.size());
  if (s.empty() || s.back() != ')') return false;
  s.remove_suffix(1);
  std::size_t comma = s.find(',');
  std::string_view unit = s.substr(0, comma);
  if (unit != "5" && unit != "110" && unit != "111") return false;
  if (comma == std::string_view::npos) return unit != "5";  // only an open has no file part
  std::string_view file = s.substr(comma);
  if (unit == "5") return file == ", file = 'stdin'";
  return file == (unit == "110" ? ", file = 'data_a.txt'" : ", file = 'data_b.txt'");
}

bool numbered_reason(std::string_view r, std::string_view before, std::string_view after) {
  if (!starts_with(r, before) || r.size() < before.size() + after.size()) return false;
  if (r.substr(r.size() - after.size()) != after) return false;
  return all_digits(r.substr(before.size(), r.size() - before.size() - after.size()));
}

bool known_reason(std::string_view r) {
  if (!starts_with(r, "Runtime error: ")) return false;
  r.remove_prefix(15);
  return r == "End of file" || r == "Error during floating point read" ||
         r == "Cannot read from file opened for WRITE" ||
         r == "Integer overflow when calculating the amount of memory to allocate" ||
         starts_with(r, "Cannot open file 'data_a.txt': ") ||
         starts_with(r, "Cannot open file 'data_b.txt': ") ||
         numbered_reason(r, "Bad integer for item ", " in list input") ||
         numbered_reason(r, "Integer overflow while reading item ", "") ||
         numbered_reason(r, "Zero repeat count in item ", " of list input") ||
         numbered_reason(r, "Repeat count overflow in item ", " of list input") ||
         numbered_reason(r, "Bad real number in item ", " of list input") ||
         numbered_reason(r, "Invalid string input in item ", "");
}

// "In file 'lineq_utf8', around line N: Error allocating B bytes: <system text>"
bool allocation_line(std::string_view s) {
  const std::string head = std::string("In file '") + source_name + "', around line ";
  if (!starts_with(s, head)) return false;
  s.remove_prefix(head.size());
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || !all_digits(s.substr(0, colon))) return false;
  s.remove_prefix(colon);
  if (!starts_with(s, ": Error allocating ")) return false;
  s.remove_prefix(19);
  std::size_t sp = s.find(' ');
  if (sp == std::string_view::npos || !all_digits(s.substr(0, sp))) return false;
  s.remove_prefix(sp);
  return starts_with(s, " bytes: ") && s.size() > 8;
}

// The error stream after an exit with this status: nothing after a normal end, else
// one report of the program, which ends with its trace.
std::string check_error_stream(const std::string& err, int status) {
  if (status == 0) return err.empty() ? "" : "text on the error stream after a normal end";
  if (err.empty() || err.back() != '\n') return "report missing or cut";
  std::vector<std::string> l = lines(err);
  std::size_t k = 0;
  if (status == 1) {
    if (!allocation_line(l[k++])) return "bad head of an allocation report: " + l[0];
  } else {
    if (place_line(l[k])) ++k;
    if (k >= l.size() || !known_reason(l[k++])) return "bad head of a report: " + l[0];
  }
  if (l.size() < k + 5 || l[k] != "" || l[k + 1] != "Error termination. Backtrace:" || l[k + 2] != "" ||
      !starts_with(l[k + 3], "Could not print backtrace: "))
    return "bad trace heading";
  k += 4;
  for (std::size_t frame = 0; k < l.size(); ++k, ++frame) {
    const std::string want = "#" + std::to_string(frame) + "  0x";
    if (!starts_with(l[k], want)) return "bad frame line: " + l[k];
    std::string_view hex = std::string_view(l[k]).substr(want.size());
    if (hex.empty() || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos)
      return "bad frame address: " + l[k];
  }
  return "";
}

// Standard output: every line feed ends a record, so CR LF; after a normal end the
// last bytes are those of the closing question, whose record stays open.
std::string check_output(const std::string& out, int status) {
  for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1))
    if (at == 0 || out[at - 1] != '\r') return "a line feed without CR in standard output";
  const std::string_view closing = driver::texts.closing_question;
  if (status == 0 && (out.size() < closing.size() || std::string_view(out).substr(out.size() - closing.size()) != closing))
    return "standard output after a normal end does not end with the closing question";
  return "";
}

// ---- The input --------------------------------------------------------------------

// pipe: filled before the start, then closed; paced_pipe: set not to block and fed (an
// input) or read (an output) in pieces while the program runs; socket: one socket for
// standard input and output, likewise; drained_pipe: an error stream read here at once.
enum class stream { file, dev_full, broken_pipe, closed, pipe, dev_null, paced_pipe, socket, drained_pipe };

// How this process feeds or reads a paced stream.
struct pacing {
  std::size_t piece = 65536;
  long long first_wait_us = 0;
  long long gap_us = 0;
  std::size_t room = SIZE_MAX;  // an output pipe: the free bytes it is left with at the start
};

struct case_input {
  std::string_view input;
  std::optional<std::string_view> data_a, data_b;
  stream in = stream::pipe, out = stream::file, err = stream::file;
  bool dir_a = false, dir_b = false;
  bool fifo_a = false, fifo_b = false;
  pacing in_pace, out_pace;
  std::optional<rlim_t> size_limit;  // standard output (a regular file) and the error stream
};

pacing pacing_of(unsigned b) {
  static const std::size_t pieces[16] = {1, 2, 3, 5, 8, 13, 21, 34, 64, 100, 255, 512, 1000, 4096, 65536, 65536};
  static const long long first[4] = {0, 1000, 3000, 10000};
  static const long long gaps[4] = {0, 50, 300, 1000};
  pacing p;
  p.piece = pieces[b & 15];
  p.first_wait_us = first[(b >> 4) & 3];
  p.gap_us = gaps[(b >> 6) & 3];
  return p;
}

case_input split(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = all.find('\x1e');
    parts.push_back(all.substr(0, at));
    if (at == std::string_view::npos || parts.size() == 4) break;
    all.remove_prefix(at + 1);
  }
  case_input c;
  c.input = parts[0].substr(0, max_input);
  if (parts.size() > 1) c.data_a = parts[1].substr(0, max_data_file);
  if (parts.size() > 2) c.data_b = parts[2].substr(0, max_data_file);
  unsigned char o[max_options] = {};
  if (parts.size() > 3)
    for (std::size_t k = 0; k < max_options && k < parts[3].size(); ++k) o[k] = static_cast<unsigned char>(parts[3][k]);
  static const stream ins[] = {stream::pipe, stream::file, stream::closed, stream::dev_null};
  static const stream outs[] = {stream::file, stream::dev_full, stream::broken_pipe, stream::closed};
  static const stream errs[] = {stream::file, stream::dev_full, stream::closed, stream::broken_pipe};
  c.in = ins[o[0] & 3];
  c.out = outs[(o[0] >> 2) & 3];
  c.err = errs[(o[0] >> 4) & 3];
  c.dir_a = (o[0] & 0x40) != 0;
  c.dir_b = (o[0] & 0x80) != 0;

  if (o[1] & 1) c.in = stream::paced_pipe;
  switch ((o[1] >> 1) & 3) {
    case 1: c.out = stream::paced_pipe; break;
    case 2:
      c.out = stream::file;
      c.size_limit = static_cast<rlim_t>(o[3] & 63) << (3 * (o[3] >> 6));
      // The limit holds for every regular file the program writes: its error stream
      // comes through a pipe, so that the report is seen whole.
      if (c.err == stream::file) c.err = stream::drained_pipe;
      break;
    case 3: c.in = c.out = stream::socket; break;
  }
  c.fifo_a = (o[1] & 8) && c.data_a && !c.dir_a;
  c.fifo_b = (o[1] & 16) && c.data_b && !c.dir_b;
  c.in_pace = pacing_of(o[2]);
  c.out_pace = pacing_of(o[3]);
  static const std::size_t rooms[4] = {SIZE_MAX, 1024, 96, 0};
  c.out_pace.room = rooms[(o[1] >> 5) & 3];
  return c;
}

bool paced(stream s) { return s == stream::paced_pipe || s == stream::socket; }

bool has_setups(const case_input& c) {
  return paced(c.in) || paced(c.out) || c.size_limit || c.fifo_a || c.fifo_b;
}

// The same input with every setup of option byte 1 in its plain form.
case_input plain_form(case_input c) {
  if (paced(c.in)) c.in = stream::pipe;
  if (paced(c.out)) c.out = stream::file;
  c.size_limit.reset();
  c.fifo_a = c.fifo_b = false;
  return c;
}

std::string setups_text(const case_input& c) {
  std::string s;
  auto pace = [](const pacing& p) {
    return " (pieces of " + std::to_string(p.piece) + " bytes, first after " + std::to_string(p.first_wait_us) +
           " us, " + std::to_string(p.gap_us) + " us apart)";
  };
  if (c.in == stream::paced_pipe) s += "; standard input a pipe not blocking" + pace(c.in_pace);
  if (c.out == stream::paced_pipe)
    s += "; standard output a pipe not blocking" + pace(c.out_pace) +
         (c.out_pace.room == SIZE_MAX ? "" : ", " + std::to_string(c.out_pace.room) + " bytes free at the start");
  if (c.in == stream::socket)
    s += "; standard input and output one socket not blocking" + pace(c.in_pace) + pace(c.out_pace);
  if (c.size_limit) s += "; a file-size limit of " + std::to_string(*c.size_limit) + " bytes";
  if (c.fifo_a) s += "; data_a.txt a named pipe";
  if (c.fifo_b) s += "; data_b.txt a named pipe";
  return s.empty() ? "no setups" : s.substr(2);
}

// ---- The child ----------------------------------------------------------------------

// The child's end: the coverage it gathered goes to the fuzzer, and the process ends
// with the program's status at once, before the fuzzer's own exit handler (inherited
// through the fork) could take the exit for one of the target's.
void child_exit(int status, void*) {
  if (shared_counters) std::memcpy(shared_counters, counters, counter_count);
  _exit(status);
}

// The descriptors that this process made for one run: the child's ends go to the
// child (as its standard streams or its report), this process keeps the others.
struct run_handles {
  int child[3] = {-1, -1, -1};  // standard input, output, error stream
  int child_report = -1;        // the sanitizers' report, through a pipe
  std::vector<int> own;         // this process's ends, none of which the child may hold
};

// Puts the stream on descriptor fd (or closes it): for standard input (fd 0) the file
// is read, for the others written. A stream through a pipe or socket comes made
// (given); an output pipe of kind broken_pipe is made here, its reader gone.
void place_stream(int fd, stream s, const std::string& file, int given) {
  int from = -1;
  switch (s) {
    case stream::file:
      from = fd == 0 ? open(file.c_str(), O_RDONLY) : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case stream::dev_full: from = open("/dev/full", O_WRONLY); break;
    case stream::dev_null: from = open("/dev/null", O_RDONLY); break;
    case stream::broken_pipe: {
      int p[2];
      if (pipe(p) != 0) _exit(97);
      close(p[0]);
      from = p[1];
      break;
    }
    case stream::pipe:
    case stream::paced_pipe:
    case stream::socket:
    case stream::drained_pipe: from = given; break;
    case stream::closed: close(fd); return;
  }
  if (from < 0) _exit(97);
  // A given end stays for the other stream that shares it (one socket for both).
  if (from != fd) {
    if (dup2(from, fd) < 0) _exit(97);
    if (s != stream::socket) close(from);
  }
}

[[noreturn]] void run_child(const case_input& c, const run_handles& h) {
  for (int sig : {SIGALRM, SIGINT, SIGTERM, SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2, SIGPIPE})
    signal(sig, SIG_DFL);
  for (int fd : h.own) close(fd);
  // The sanitizers report into a file of their own (or, where a file-size limit could
  // cut it, a pipe), whatever becomes of the error stream.
  int report_fd = h.child_report >= 0 ? h.child_report
                                      : open(path("sanitizer").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (report_fd >= 0 && report_fd < 10) {
    int high = fcntl(report_fd, F_DUPFD, 10);
    close(report_fd);
    report_fd = high;
  }
  if (__sanitizer_set_report_fd && report_fd >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd)));
  place_stream(0, c.in, path("in"), h.child[0]);
  place_stream(1, c.out, path("out"), c.out == stream::socket ? h.child[0] : h.child[1]);
  place_stream(2, c.err, path("err"), h.child[2]);
  if (c.in == stream::socket && h.child[0] > 2) close(h.child[0]);
  if (chdir((scratch + "/work").c_str()) != 0) _exit(97);

  const rlim_t size_limit = c.size_limit ? std::min(*c.size_limit, file_size_limit) : file_size_limit;
  struct rlimit fsize = {size_limit, size_limit};
  setrlimit(RLIMIT_FSIZE, &fsize);
  struct rlimit cpu = {time_limit_seconds, time_limit_seconds};
  setrlimit(RLIMIT_CPU, &cpu);
  alarm(time_limit_seconds);

  if (program) {
    std::string options = "allocator_may_return_null=1:detect_leaks=0:max_allocation_size_mb=32:"
                          "log_path=" + path("sanitizer");
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    setenv("UBSAN_OPTIONS", ("halt_on_error=1:log_path=" + path("sanitizer")).c_str(), 1);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(98);
  }

  // The address space as it is now (the sanitizers' reservations included) and a
  // little more: a heap request beyond that is refused.
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages != 0) {
    rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    struct rlimit as = {now + memory_headroom, now + memory_headroom};
    setrlimit(RLIMIT_AS, &as);
  }
  on_exit(child_exit, nullptr);
  std::exit(lineq_program_main());
}

// ---- This process's side of a run: feeding, reading, the named pipes' writer ---------

long long now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Standard input, fed piece by piece; done when the input is all in or the program
// no longer reads.
struct feeder {
  int fd = -1;
  std::string_view data;
  std::size_t done = 0;
  unsigned pieces = 0;
  pacing pace;
  long long next_us = 0;
  bool wait_ready = false;
  bool socket = false;

  void finish() {
    if (socket) shutdown(fd, SHUT_WR);
    close(fd);
    fd = -1;
  }
  void step(long long now) {
    if (done == data.size()) return finish();
    ssize_t n = write(fd, data.data() + done, std::min(pace.piece, data.size() - done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      next_us = now + (++pieces < 16 ? pace.gap_us : 0);
      if (done == data.size()) finish();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_ready = true;
    } else if (!(n < 0 && errno == EINTR)) {
      finish();  // the program has gone, or closed its input
    }
  }
};

// An output of the program, read here: in pieces when paced, else as it comes. The
// first bytes (those this process put into the pipe before the start) are not the
// program's.
struct drain {
  int fd = -1;
  std::string* into = nullptr;
  std::size_t skip = 0;
  bool paced = false;
  pacing pace;
  unsigned reads = 0;
  long long next_us = 0;
  bool wait_ready = false;
  bool at_limit = false;  // it reached the file-size limit, beyond which nothing is kept

  void step(long long now, bool program_gone) {
    static char buf[65536];
    std::size_t want = paced && !program_gone && reads < 256 ? std::min(pace.piece, sizeof buf) : sizeof buf;
    ssize_t n = read(fd, buf, want);
    if (n > 0) {
      std::size_t from = std::min(skip, static_cast<std::size_t>(n));
      skip -= from;
      const std::size_t room = file_size_limit - std::min<std::size_t>(into->size(), file_size_limit);
      const std::size_t keep = std::min(static_cast<std::size_t>(n) - from, room);
      into->append(buf + from, keep);
      if (into->size() >= file_size_limit) at_limit = true;
      if (paced) next_us = now + (++reads < 16 ? pace.gap_us : 0);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_ready = true;
    } else if (!(n < 0 && errno == EINTR)) {
      close(fd);
      fd = -1;
    }
  }
};

// A data file that is a named pipe. Its writer, this process, waits for the program to
// open it, writes the part whole (far less than a pipe holds) and closes, so that the
// reader meets the end after the part; each further open of the program is served
// alike. So that no open can ever meet the bytes or the writer meant for another, a
// fresh named pipe takes the name as soon as a reader has been found, before anything
// is written: each pipe has one reader and one writer.
struct fifo_writer {
  std::string name;  // the path in work/
  std::string next;  // where the fresh one is made, outside work/
  std::string_view data;

  void try_serve() {
    int w = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w < 0) return;  // no reader yet (ENXIO)
    if (mkfifo(next.c_str(), 0644) != 0 || rename(next.c_str(), name.c_str()) != 0)
      finding("cannot make a named pipe");
    // The reader may be gone again at once (EPIPE).
    if (!data.empty() && write(w, data.data(), data.size()) < 0 && errno != EPIPE)
      finding("writing the named pipe " + name);
    close(w);
  }
};

// Serves the child until it has ended and every output this process reads has
// reached its end; returns its wait status.
int serve_child(pid_t pid, feeder& feed, std::vector<drain>& drains, std::vector<fifo_writer>& fifos) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  int wstatus = 0;
  bool ended = false;
  std::vector<pollfd> fds;
  for (;;) {
    if (!ended) {
      pid_t r = waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) ended = true;
      else if (r < 0 && errno != EINTR) finding("waitpid");
    }
    if (ended && feed.fd >= 0) feed.finish();

    if (!ended)
      for (auto& f : fifos) f.try_serve();

    const long long now = now_us();
    if (feed.fd >= 0 && !feed.wait_ready && now >= feed.next_us) feed.step(now);
    bool all_done = true;
    for (auto& d : drains) {
      if (d.fd >= 0 && !d.wait_ready && (ended || now >= d.next_us)) d.step(now, ended);
      all_done = all_done && d.fd < 0;
    }
    if (ended && all_done) break;

    // Wait for whatever comes first: the end of the child, a stream ready, the time
    // for the next piece, a reader at a named pipe (which nothing signals: they are
    // tried every 200 us).
    fds.clear();
    long long wait = ended ? 1000 : pidfd >= 0 ? 100000 : 1000;
    if (!ended && pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    if (!ended && !fifos.empty()) wait = std::min(wait, 200LL);
    const std::size_t first_stream = fds.size();
    auto consider = [&](int fd, bool wait_ready, long long next_us, short events) {
      if (fd < 0) return;
      if (wait_ready) fds.push_back({fd, events, 0});
      else wait = std::min(wait, std::max(0LL, next_us - now));
    };
    consider(feed.fd, feed.wait_ready, feed.next_us, POLLOUT);
    for (auto& d : drains) consider(d.fd, d.wait_ready, ended ? 0 : d.next_us, POLLIN);
    timespec t = {static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    if (ppoll(fds.data(), fds.size(), &t, nullptr) < 0 && errno != EINTR) finding("poll");
    for (std::size_t k = first_stream; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == feed.fd) feed.wait_ready = false;
      for (auto& d : drains)
        if (fds[k].fd == d.fd) d.wait_ready = false;
    }
  }
  if (pidfd >= 0) close(pidfd);
  return wstatus;
}

// A pipe (or for a socket, a pair), both ends closed on exec, numbered above the
// standard streams.
void make_pair(int ends[2], bool socket) {
  if (socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 : pipe2(ends, O_CLOEXEC) != 0)
    finding("cannot make a pipe");
  for (int k = 0; k < 2; ++k)
    if (ends[k] < 10) {
      int high = fcntl(ends[k], F_DUPFD_CLOEXEC, 10);
      close(ends[k]);
      ends[k] = high;
    }
}

// What one run left: its status and whatever of its output this process sees.
struct outcome {
  int wstatus = 0;
  std::optional<std::string> out, err;
  std::string sanitizer;
  bool out_at_limit = false;
};

void prepare_directory(const case_input& c) {
  for (const auto& n : entries(scratch + "/work")) remove_tree(work_path(n));
  for (const char* n : {"in", "out", "err", "sanitizer", "fifo-next"}) unlink(path(n).c_str());
  auto place = [&](const char* name, bool dir, bool fifo, const std::optional<std::string_view>& part) {
    if (dir) mkdir(work_path(name).c_str(), 0755);
    else if (fifo) {
      if (mkfifo(work_path(name).c_str(), 0644) != 0) finding("cannot make a named pipe");
    } else if (part) write_file(work_path(name), *part);
  };
  place("data_a.txt", c.dir_a, c.fifo_a, c.data_a);
  place("data_b.txt", c.dir_b, c.fifo_b, c.data_b);
}

outcome run_once(const case_input& c) {
  prepare_directory(c);
  outcome o;
  run_handles h;
  feeder feed;
  std::vector<drain> drains;
  drains.reserve(3);
  std::string report;

  // Standard input.
  if (c.in == stream::file) write_file(path("in"), c.input);
  if (c.in == stream::pipe) {
    // Written whole before the child starts: it holds far less than a pipe takes.
    int p[2];
    make_pair(p, false);
    if (!c.input.empty() && write(p[1], c.input.data(), c.input.size()) != static_cast<ssize_t>(c.input.size()))
      finding("filling the input pipe");
    close(p[1]);
    h.child[0] = p[0];
  }
  if (c.in == stream::paced_pipe || c.in == stream::socket) {
    int p[2];
    make_pair(p, c.in == stream::socket);
    // The socket's second end serves both directions: the feeding gets a copy of it.
    int own = c.in == stream::socket ? fcntl(p[0], F_DUPFD_CLOEXEC, 10) : p[1];
    set_nonblocking(c.in == stream::socket ? p[1] : p[0]);
    set_nonblocking(own);
    h.child[0] = c.in == stream::socket ? p[1] : p[0];
    feed.fd = own;
    feed.socket = c.in == stream::socket;
    feed.data = c.input;
    feed.pace = c.in_pace;
    h.own.push_back(own);
    if (c.out == stream::socket) {
      set_nonblocking(p[0]);
      h.own.push_back(p[0]);
      drain& d = drains.emplace_back();
      d.fd = p[0];
      d.paced = true;
      d.pace = c.out_pace;
    }
  }
  // Standard output through a pipe of one page, filled in part before the start.
  if (c.out == stream::paced_pipe) {
    int p[2];
    make_pair(p, false);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    set_nonblocking(p[0]);
    set_nonblocking(p[1]);
    const int size = fcntl(p[1], F_GETPIPE_SZ);
    std::size_t fill = size > 0 && c.out_pace.room < static_cast<std::size_t>(size) ? size - c.out_pace.room : 0;
    const std::string filler(fill, 'F');
    if (fill > 0 && write(p[1], filler.data(), fill) != static_cast<ssize_t>(fill)) finding("filling the output pipe");
    h.child[1] = p[1];
    h.own.push_back(p[0]);
    drain& d = drains.emplace_back();
    d.fd = p[0];
    d.skip = fill;
    d.paced = true;
    d.pace = c.out_pace;
  }
  if (paced(c.out)) {
    o.out.emplace();
    drains.back().into = &*o.out;
  }
  if (c.err == stream::drained_pipe) {
    int p[2];
    make_pair(p, false);
    set_nonblocking(p[0]);
    h.child[2] = p[1];
    h.own.push_back(p[0]);
    o.err.emplace();
    drain& d = drains.emplace_back();
    d.fd = p[0];
    d.into = &*o.err;
  }
  if (c.size_limit && !program) {
    int p[2];
    make_pair(p, false);
    set_nonblocking(p[0]);
    h.child_report = p[1];
    h.own.push_back(p[0]);
    drain& d = drains.emplace_back();
    d.fd = p[0];
    d.into = &report;
  }
  // The named pipes' writer.
  std::vector<fifo_writer> fifos;
  if (c.fifo_a) fifos.push_back({work_path("data_a.txt"), path("fifo-next"), *c.data_a});
  if (c.fifo_b) fifos.push_back({work_path("data_b.txt"), path("fifo-next"), *c.data_b});
  if (shared_counters) std::memset(shared_counters, 0, counter_count);

  const long long start = now_us();
  feed.next_us = start + c.in_pace.first_wait_us;
  for (auto& d : drains) d.next_us = d.paced ? start + c.out_pace.first_wait_us : start;

  pid_t pid = fork();
  if (pid < 0) finding("fork");
  if (pid == 0) run_child(c, h);
  for (int fd : h.child)
    if (fd >= 0) close(fd);
  if (h.child_report >= 0) close(h.child_report);

  o.wstatus = serve_child(pid, feed, drains, fifos);
  for (const auto& d : drains)
    if (d.at_limit && d.into == (o.out ? &*o.out : nullptr)) o.out_at_limit = true;

  if (shared_counters) {
    for (std::size_t k = 0; k < counter_count; ++k)
      if (shared_counters[k] > counters[k]) counters[k] = shared_counters[k];
  }

  if (program) {
    for (const auto& n : entries(scratch))
      if (starts_with(n, "sanitizer")) o.sanitizer += read_file(path(n.c_str())).value_or("");
  } else {
    o.sanitizer = c.size_limit ? report : read_file(path("sanitizer")).value_or("");
  }
  if (c.out == stream::file) {
    o.out = read_file(path("out")).value_or("");
    if (!c.size_limit && o.out->size() >= file_size_limit) o.out_at_limit = true;
  }
  if (c.err == stream::file) o.err = read_file(path("err")).value_or("");
  return o;
}

// ---- The checks of a run, and of two runs against each other --------------------------

void check_data_files(const case_input& c) {
  for (const auto& n : entries(scratch + "/work")) {
    const std::optional<std::string_view>& before =
        n == "data_a.txt" ? c.data_a : n == "data_b.txt" ? c.data_b : std::nullopt;
    if (n != "data_a.txt" && n != "data_b.txt") finding("file left behind: " + n);
    if ((n == "data_a.txt" && c.dir_a) || (n == "data_b.txt" && c.dir_b)) {
      struct stat st;
      if (lstat(work_path(n).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !entries(work_path(n)).empty())
        finding("the directory " + n + " changed");
      continue;
    }
    if ((n == "data_a.txt" && c.fifo_a) || (n == "data_b.txt" && c.fifo_b)) {
      struct stat st;
      if (lstat(work_path(n).c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) finding(n + " is no longer a named pipe");
      continue;
    }
    const auto after = read_file(work_path(n));
    if (!after) finding(n + " is no longer readable");
    if (before ? *after != *before : !after->empty())
      finding(n + (before ? " changed" : " created with contents"));
  }
  if ((c.data_a || c.dir_a) && access(work_path("data_a.txt").c_str(), F_OK) != 0) finding("data_a.txt was removed");
  if ((c.data_b || c.dir_b) && access(work_path("data_b.txt").c_str(), F_OK) != 0) finding("data_b.txt was removed");
}

// The findings of one run; `setups` names the setups of a second run.
void check_run(const case_input& c, const outcome& o, const std::string& setups) {
  const std::string under = setups.empty() ? "" : " (with " + setups + ")";
  if (show) {
    std::fprintf(stderr, "--- run%s\n--- exit status %d\n--- standard output:\n%s\n--- error stream:\n%s--- end\n",
                 under.c_str(), WIFEXITED(o.wstatus) ? WEXITSTATUS(o.wstatus) : -1,
                 o.out ? o.out->c_str() : "(not seen)", o.err ? o.err->c_str() : "(not seen)\n");
  }
  // A heap request too large for the allocator is refused with a warning, which is
  // the program's own business (it reports the refusal); anything else is a finding.
  for (const auto& line : lines(o.sanitizer)) {
    if (!line.empty() && line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos)
      finding("sanitizer report" + under + ":\n" + o.sanitizer);
  }
  if (WIFSIGNALED(o.wstatus)) {
    int sig = WTERMSIG(o.wstatus);
    finding(std::string("the program ended by signal ") + strsignal(sig) +
            (sig == SIGALRM || sig == SIGXCPU ? " (it took too long)" : "") +
            (sig == SIGXFSZ ? " (its output grew too large)" : "") + under);
  }
  const int status = WEXITSTATUS(o.wstatus);
  if (status == 97 || status == 98) finding("the child could not be set up");
  if (status != 0 && status != 1 && status != 2) finding("exit status " + std::to_string(status) + under);
  if (o.err) {
    std::string wrong = check_error_stream(*o.err, status);
    if (!wrong.empty()) finding(wrong + under + "\n--- error stream:\n" + *o.err);
  }
  if (o.out_at_limit) finding("standard output reached 256 MB" + under);
  if (o.out && !c.size_limit) {
    std::string wrong = check_output(*o.out, status);
    if (!wrong.empty()) finding(wrong + under);
  }
  check_data_files(c);
}

// The error stream with the frame addresses left out: they need not be the same in
// two runs of a built program.
std::string without_addresses(std::string_view err) {
  std::string s;
  for (const auto& l : lines(err)) {
    std::size_t at = l.find("  0x");
    s += l[0] == '#' && at != std::string::npos ? l.substr(0, at) : l;
    s += '\n';
  }
  return s;
}

// The run with setups against the plain one.
void compare_runs(const case_input& c, const outcome& plain, const outcome& setup) {
  const std::string with = " with " + setups_text(c) + " than without";
  const int a = WEXITSTATUS(plain.wstatus), b = WEXITSTATUS(setup.wstatus);
  if (a != b) finding("exit status " + std::to_string(b) + with + " (" + std::to_string(a) + ")");
  if (plain.err && setup.err && without_addresses(*plain.err) != without_addresses(*setup.err))
    finding("another error stream" + with + "\n--- without:\n" + *plain.err + "--- with:\n" + *setup.err);
  if (plain.out && setup.out) {
    std::string_view want = *plain.out;
    if (c.size_limit) want = want.substr(0, std::min<std::size_t>(*c.size_limit, want.size()));
    if (*setup.out != want) {
      std::size_t k = 0;
      while (k < want.size() && k < setup.out->size() && want[k] == (*setup.out)[k]) ++k;
      finding("another standard output" + with + ": " + std::to_string(setup.out->size()) + " bytes instead of " +
              std::to_string(want.size()) + ", the first difference at byte " + std::to_string(k));
    }
  }
}

}  // namespace

// A heap request that the address space cannot hold comes back as a null pointer, as
// without the sanitizers, so that the program makes its own report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  program = std::getenv("LINEQ_FUZZ_PROGRAM");
  show = std::getenv("LINEQ_FUZZ_SHOW") != nullptr;
  // A program that leaves before its input is all in makes the feeding fail, not end.
  signal(SIGPIPE, SIG_IGN);
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lineq-fuzz-XXXXXX";
  if (!mkdtemp(templ.data())) finding("cannot make a scratch directory");
  scratch = templ;
  mkdir((scratch + "/work").c_str(), 0755);
  std::atexit([] { remove_tree(scratch); });
  counters = lineq_fuzz::coverage_counters(counter_count);
  if (!program && counters) {
    void* m = mmap(nullptr, counter_count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) shared_counters = static_cast<unsigned char*>(m);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const case_input c = split(data, size);
  if (!has_setups(c)) {
    check_run(c, run_once(c), "");
    return 0;
  }
  const case_input plain = plain_form(c);
  const outcome without = run_once(plain);
  check_run(plain, without, "");
  const outcome with = run_once(c);
  check_run(c, with, setups_text(c));
  compare_runs(c, without, with);
  return 0;
}

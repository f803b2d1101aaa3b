// Fuzz target: the whole program, its dialogue and both kinds of run, fed arbitrary
// standard input and arbitrary data files.
//
// An input is split at the byte 0x1E (record separator) into up to four parts:
//   standard input | data_a.txt | data_b.txt | options
// A part that is missing is a data file that does not exist (the program creates it
// empty); an empty part is an empty file. Each data file holds at most 200 bytes, so
// at most about a hundred rows reach the solver and one run stays cheap; standard
// input at most 1024. The first byte of the options part chooses the streams:
//   bits 0-1  standard input: a pipe, a regular file, closed, /dev/null
//   bits 2-3  standard output: a regular file, /dev/full, a pipe whose reader has
//             gone, closed
//   bits 4-5  the error stream: a regular file, /dev/full, closed, a pipe whose
//             reader has gone
//   bit  6    data_a.txt is a directory (its part is not used), which no open takes
//   bit  7    data_b.txt is a directory
//
// Each input runs the program once, in a child process, in a scratch directory of
// its own that holds only the data files. By default the child is a fork of this
// process that calls the program's own entry (driver/main.cpp, compiled in under
// another name), and it hands the coverage it gathered back to the fuzzer before it
// ends, so the fuzzer sees which paths of the program an input took. With the
// environment variable LINEQ_FUZZ_PROGRAM set to a built program, the child runs that
// executable instead (no coverage: for replaying a corpus against a real build; it
// must be the UTF-8 build, whose texts the checks expect). With
// LINEQ_FUZZ_SHOW set, each run's exit status, standard output and error stream are
// printed, for looking at what an input does.
//
// A fatal error report that ends the program is an expected outcome. Findings, each
// of which aborts with its reason:
//  - the child ended by a signal: a crash, or a hang (it has 20 seconds) or an output
//    beyond 256 MB (the limits of its time and file size);
//  - an exit status other than 0, 1 and 2;
//  - anything from the sanitizers (they report into a file of their own);
//  - on a regular-file error stream: text after a normal end, or a report that is not
//    one of the program's (its head, the trace heading and the numbered frames);
//  - on a regular-file standard output: a line feed that ends no CR LF record, or,
//    after a normal end, last bytes other than the closing question's open record;
//  - a data file changed (one that did not exist may only have been created empty),
//    or any other file left in the directory.
// Memory: the child may map 32 MB beyond what it started with; a larger array is
// refused, which the program reports with exit status 1.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// ---- The input --------------------------------------------------------------------

enum class stream { file, dev_full, broken_pipe, closed, pipe, dev_null };

struct case_input {
  std::string_view input;
  std::optional<std::string_view> data_a, data_b;
  stream in = stream::pipe, out = stream::file, err = stream::file;
  bool dir_a = false, dir_b = false;
};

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
  const unsigned options = parts.size() > 3 && !parts[3].empty() ? static_cast<unsigned char>(parts[3][0]) : 0;
  static const stream ins[] = {stream::pipe, stream::file, stream::closed, stream::dev_null};
  static const stream outs[] = {stream::file, stream::dev_full, stream::broken_pipe, stream::closed};
  static const stream errs[] = {stream::file, stream::dev_full, stream::closed, stream::broken_pipe};
  c.in = ins[options & 3];
  c.out = outs[(options >> 2) & 3];
  c.err = errs[(options >> 4) & 3];
  c.dir_a = (options & 0x40) != 0;
  c.dir_b = (options & 0x80) != 0;
  return c;
}

// ---- The child ----------------------------------------------------------------------

// The child's end: the coverage it gathered goes to the fuzzer, and the process ends
// with the program's status at once, before the fuzzer's own exit handler (inherited
// through the fork) could take the exit for one of the target's.
void child_exit(int status, void*) {
  if (shared_counters) std::memcpy(shared_counters, counters, counter_count);
  _exit(status);
}

// Puts the stream on descriptor fd (or closes it): for standard input (fd 0) the file
// is read, for the others written. A pipe for standard input is the parent's, already
// filled (input_fd); for an output it is a pipe whose reader has gone.
void place_stream(int fd, stream s, const std::string& file, int input_fd) {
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
    case stream::pipe: from = input_fd; break;
    case stream::closed: close(fd); return;
  }
  if (from < 0) _exit(97);
  if (from != fd) {
    dup2(from, fd);
    close(from);
  }
}

[[noreturn]] void run_child(const case_input& c, int input_fd) {
  for (int sig : {SIGALRM, SIGINT, SIGTERM, SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2, SIGPIPE})
    signal(sig, SIG_DFL);
  // The sanitizers report into a file of their own, whatever becomes of the error stream.
  int report_fd = open(path("sanitizer").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (report_fd >= 0 && report_fd < 10) {
    int high = fcntl(report_fd, F_DUPFD, 10);
    close(report_fd);
    report_fd = high;
  }
  if (__sanitizer_set_report_fd && report_fd >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd)));
  place_stream(0, c.in, path("in"), input_fd);
  place_stream(1, c.out, path("out"), -1);
  place_stream(2, c.err, path("err"), -1);
  if (chdir((scratch + "/work").c_str()) != 0) _exit(97);

  struct rlimit fsize = {file_size_limit, file_size_limit};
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

}  // namespace

// A heap request that the address space cannot hold comes back as a null pointer, as
// without the sanitizers, so that the program makes its own report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  program = std::getenv("LINEQ_FUZZ_PROGRAM");
  show = std::getenv("LINEQ_FUZZ_SHOW") != nullptr;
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

  for (const auto& n : entries(scratch + "/work")) remove_tree(work_path(n));
  if (c.dir_a) mkdir(work_path("data_a.txt").c_str(), 0755);
  else if (c.data_a) write_file(work_path("data_a.txt"), *c.data_a);
  if (c.dir_b) mkdir(work_path("data_b.txt").c_str(), 0755);
  else if (c.data_b) write_file(work_path("data_b.txt"), *c.data_b);
  unlink(path("out").c_str());
  unlink(path("err").c_str());
  unlink(path("sanitizer").c_str());

  // Standard input through a pipe is written whole before the child starts: it holds
  // far less than a pipe takes.
  int input_pipe[2] = {-1, -1};
  if (c.in == stream::file) write_file(path("in"), c.input);
  if (c.in == stream::pipe) {
    if (pipe2(input_pipe, O_CLOEXEC) != 0) finding("pipe");
    if (!c.input.empty() && write(input_pipe[1], c.input.data(), c.input.size()) !=
                                static_cast<ssize_t>(c.input.size()))
      finding("filling the input pipe");
    close(input_pipe[1]);
  }
  if (shared_counters) std::memset(shared_counters, 0, counter_count);

  pid_t pid = fork();
  if (pid < 0) finding("fork");
  if (pid == 0) run_child(c, input_pipe[0]);
  if (input_pipe[0] >= 0) close(input_pipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) finding("waitpid");
  }

  if (shared_counters) {
    for (std::size_t k = 0; k < counter_count; ++k)
      if (shared_counters[k] > counters[k]) counters[k] = shared_counters[k];
  }

  std::string sanitizer;
  if (program) {
    for (const auto& n : entries(scratch))
      if (starts_with(n, "sanitizer")) sanitizer += read_file(path(n.c_str())).value_or("");
  } else {
    sanitizer = read_file(path("sanitizer")).value_or("");
  }
  // A heap request too large for the allocator is refused with a warning, which is
  // the program's own business (it reports the refusal); anything else is a finding.
  for (const auto& line : lines(sanitizer)) {
    if (!line.empty() && line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos)
      finding("sanitizer report:\n" + sanitizer);
  }
  if (WIFSIGNALED(wstatus)) {
    int sig = WTERMSIG(wstatus);
    finding(std::string("the program ended by signal ") + strsignal(sig) +
            (sig == SIGALRM || sig == SIGXCPU ? " (it took too long)" : "") +
            (sig == SIGXFSZ ? " (its output grew too large)" : ""));
  }
  const int status = WEXITSTATUS(wstatus);
  if (show) {
    std::fprintf(stderr, "--- exit status %d\n--- standard output:\n%s\n--- error stream:\n%s--- end\n", status,
                 read_file(path("out")).value_or("(none)").c_str(), read_file(path("err")).value_or("(none)").c_str());
  }
  if (status == 97 || status == 98) finding("the child could not be set up");
  if (status != 0 && status != 1 && status != 2) finding("exit status " + std::to_string(status));
  if (c.err == stream::file) {
    const std::string err = read_file(path("err")).value_or("");
    std::string wrong = check_error_stream(err, status);
    if (!wrong.empty()) finding(wrong + "\n--- error stream:\n" + err);
  }

  if (c.out == stream::file) {
    const std::string out = read_file(path("out")).value_or("");
    std::string wrong = check_output(out, status);
    if (!wrong.empty()) finding(wrong);
  }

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
    const auto after = read_file(work_path(n));
    if (!after) finding(n + " is no longer readable");
    if (before ? *after != *before : !after->empty())
      finding(n + (before ? " changed" : " created with contents"));
  }
  if ((c.data_a || c.dir_a) && access(work_path("data_a.txt").c_str(), F_OK) != 0) finding("data_a.txt was removed");
  if ((c.data_b || c.dir_b) && access(work_path("data_b.txt").c_str(), F_OK) != 0) finding("data_b.txt was removed");
  return 0;
}

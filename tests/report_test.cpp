// The fatal error report, made in a child process whose standard output and error
// stream are files: the head of each kind, line ends, the trace and the exit status,
// and the end of the program that flushes standard output after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "textio/connection.h"
#include "textio/platform.h"
#include "textio/textio.h"

namespace {

using textio::place;

struct outcome {
  int status = -1;  // the exit status, or -1 when the child did not exit
  std::string err;
  std::string out;
};

int temp_file() {
  char name[] = "/tmp/lineq_report_XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

std::string whole_file(int fd) {
  std::string s;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return s;
}

enum class error_stream { file, merged_with_output, broken_pipe };

// Runs body in a child with standard output on a file and the error stream as asked,
// and the trace as asked; body is to end the program.
outcome run_child(const std::function<void()>& body, bool backtrace = true,
                  error_stream err_kind = error_stream::file) {
  int out = temp_file();
  int err = err_kind == error_stream::file ? temp_file() : out;
  int broken[2] = {-1, -1};
  if (err_kind == error_stream::broken_pipe) {
    EXPECT_EQ(pipe(broken), 0);
    close(broken[0]);
    err = broken[1];
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    textio::start_up();
    auto* c = textio::detail::find_connection(textio::unit_console_out);
    c->fd = 1;
    c->regular_file = textio::platform::is_regular_file(1);
    c->record.clear();
    c->file_buffered = 0;
    textio::set_properties(backtrace, true);
    // The child must never get back into the test framework.
    try {
      body();
    } catch (...) {
      _exit(98);
    }
    _exit(99);
  }
  outcome r;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = whole_file(out);
  if (err_kind == error_stream::file) r.err = whole_file(err);
  if (err_kind == error_stream::merged_with_output) r.err = r.out;
  close(out);
  if (err_kind == error_stream::file) close(err);
  if (broken[1] >= 0) close(broken[1]);
  return r;
}

void add_unit(std::int32_t unit, const char* name) {
  auto c = std::make_unique<textio::detail::connection>();
  c->unit = unit;
  if (name) c->file_name = name;
  textio::detail::add_connection(std::move(c));
}

const std::string trace_heading =
    "\nError termination. Backtrace:\n\nCould not print backtrace: "
    "cannot find the program's executable file to read its symbols\n";

// The frame lines after the heading: "#k  0x<hex>", k from 0 without gaps, the hex in
// lowercase without leading zeros. Returns the addresses.
std::vector<std::uintptr_t> frame_lines(const std::string& trace) {
  std::vector<std::uintptr_t> addresses;
  std::size_t at = 0;
  while (at < trace.size()) {
    std::size_t end = trace.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "a frame line without its line feed";
    if (end == std::string::npos) break;
    std::string line = trace.substr(at, end - at);
    std::string prefix = "#" + std::to_string(addresses.size()) + "  0x";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
    std::string hex = line.substr(prefix.size());
    EXPECT_FALSE(hex.empty()) << line;
    EXPECT_NE(hex[0], '0') << line;
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
    addresses.push_back(std::strtoull(hex.c_str(), nullptr, 16));
    at = end + 1;
  }
  return addresses;
}

struct head_case {
  const char* name;
  std::function<void()> body;
  int status;
  std::string head;
};

TEST(Report, HeadsOfEveryKindThenTheTrace) {
  head_case cases[] = {
      {"failed read on a data file",
       [] {
         add_unit(110, "data_a.txt");
         textio::report_failed_request({"lineq_cp866", 215}, 110, "End of file");
       },
       2,
       "At line 215 of file lineq_cp866 (unit = 110, file = 'data_a.txt')\n"
       "Runtime error: End of file\n"},
      {"failed open: the connection has no name yet",
       [] {
         add_unit(110, nullptr);
         textio::report_failed_request({"lineq_cp866", 213}, 110,
                                       "Cannot open file 'data_a.txt': Permission denied");
       },
       2,
       "At line 213 of file lineq_cp866 (unit = 110)\n"
       "Runtime error: Cannot open file 'data_a.txt': Permission denied\n"},
      {"unit without a connection",
       [] { textio::report_failed_request({"lineq_win1251", 221}, 111, "End of file"); }, 2,
       "At line 221 of file lineq_win1251 (unit = 111)\nRuntime error: End of file\n"},
      {"end of the console input",
       [] { textio::report_failed_request({"lineq_utf8", 200}, 5, "End of file"); }, 2,
       "At line 200 of file lineq_utf8 (unit = 5, file = 'stdin')\nRuntime error: End of file\n"},
      {"report without a place",
       [] {
         textio::report_without_place(
             "Integer overflow when calculating the amount of memory to allocate");
       },
       2, "Runtime error: Integer overflow when calculating the amount of memory to allocate\n"},
      {"failed allocation",
       [] { textio::report_failed_allocation("lineq_utf8", 57, 18446744073709551615ull, ENOMEM); },
       1,
       std::string("In file 'lineq_utf8', around line 57: Error allocating 18446744073709551615 "
                   "bytes: ") +
           std::strerror(ENOMEM) + "\n"},
      {"format text outside the grammar (E without 1P)",
       [] { textio::begin_formatted({"lineq_utf8", 1}, "(a, e12.3)"); }, 2,
       "Runtime error: Format text outside the grammar: (a, e12.3)\n"},
      {"item without its edit",
       [] {
         textio::begin_formatted({"lineq_utf8", 1}, "(a, i3)");
         textio::write_integer(1);
       },
       2, "Runtime error: Write item does not match its format text: (a, i3)\n"},
  };
  for (const auto& c : cases) {
    outcome r = run_child(c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << c.name;
    std::string start = c.head + trace_heading;
    ASSERT_EQ(r.err.substr(0, start.size()), start) << c.name;
    EXPECT_GE(frame_lines(r.err.substr(start.size())).size(), 3u) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(Report, FormatTextsOutsideTheGrammar) {
  const char* formats[] = {
      "a, i3",           // no parentheses
      "(a,, i3)",        // an empty item
      "(a, i3,)",        // a comma before the end
      "(a i3)",          // two edits without their comma
      "(a, \"open)",     // a literal without its end
      "(a, x)",          // an unknown edit
      "(a, i)",          // an I edit without its width
      "(a, 1p, e12)",    // an E edit without its digits
      "(a, 0p, e12.3)",  // E under another scale factor than 1
      "(a, i3) i3",      // something after the end
  };
  for (const char* f : formats) {
    outcome r = run_child([f] { textio::begin_formatted({"lineq_utf8", 1}, f); }, false);
    EXPECT_EQ(r.status, 2) << f;
    EXPECT_EQ(r.err, std::string("Runtime error: Format text outside the grammar: ") + f + "\n");
  }
}

TEST(Report, WithoutTheTracePropertyNoTrace) {
  outcome r = run_child([] { textio::report_without_place("boom"); }, /*backtrace=*/false);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Runtime error: boom\n");
  r = run_child([] { textio::report_failed_allocation("lineq_cp866", 3, 8, ENOMEM); }, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("In file 'lineq_cp866', around line 3: Error allocating 8 bytes: ") +
                       std::strerror(ENOMEM) + "\n");
}

// The frames are real return addresses: one of them lies inside the routine that
// called the report.
[[gnu::noinline]] void fail_in_here() {
  textio::report_without_place("from fail_in_here");
}

TEST(Report, FramesAreReturnAddresses) {
  outcome r = run_child([] { fail_in_here(); });
  std::string start = "Runtime error: from fail_in_here\n" + trace_heading;
  ASSERT_EQ(r.err.substr(0, start.size()), start);
  auto frames = frame_lines(r.err.substr(start.size()));
  // The child is a fork of this process: the same code at the same addresses.
  auto begin = reinterpret_cast<std::uintptr_t>(&fail_in_here);
  bool found = false;
  for (auto a : frames) found = found || (a >= begin && a < begin + 256);
  EXPECT_TRUE(found);
}

TEST(Report, StandardOutputWaitsUntilTheExit) {
  // One file for both streams: the report is in it before the waiting bytes of
  // standard output, which the end of the program writes; LF ends and CR LF ends mix.
  outcome r = run_child(
      [] {
        textio::begin_formatted({"lineq_utf8", 1}, "(a, $)");
        textio::write_text("Q? ");
        textio::finish_write();
        textio::begin_plain({"lineq_utf8", 2});
        textio::write_text("x");
        textio::finish_write();
        textio::begin_formatted({"lineq_utf8", 3}, "(a, $)");
        textio::write_text("again? ");
        textio::finish_write();
        textio::report_without_place("boom");
      },
      true, error_stream::merged_with_output);
  EXPECT_EQ(r.status, 2);
  std::string start = "Runtime error: boom\n" + trace_heading;
  EXPECT_EQ(r.out.substr(0, start.size()), start);
  std::string tail = "Q?  x\r\nagain? ";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(Report, RefusedErrorStreamDoesNotStopTheReport) {
  outcome r = run_child(
      [] {
        textio::begin_plain({"lineq_utf8", 1});
        textio::write_text("kept");
        textio::finish_write();
        textio::report_failed_request({"lineq_utf8", 200}, 5, "End of file");
      },
      true, error_stream::broken_pipe);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, " kept\r\n");
}

TEST(EndOfProgram, NormalEndFlushesAndLeavesTheLastRecordOpen) {
  outcome r = run_child([] {
    textio::begin_plain({"lineq_utf8", 1});
    textio::write_text("line");
    textio::finish_write();
    textio::begin_formatted({"lineq_utf8", 2}, "(a, $)");
    textio::write_text("last? ");
    textio::finish_write();
    std::exit(0);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " line\r\nlast? ");
  EXPECT_EQ(r.err, "");
}

#if defined(__SANITIZE_ADDRESS__)
#define LINEQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LINEQ_UNDER_ASAN 1
#endif
#endif

// The report right after the heap has refused: nothing on its way may need memory.
#ifndef LINEQ_UNDER_ASAN
[[gnu::noinline]] void use_stack() {
  volatile char pages[256 * 1024];
  for (std::size_t i = 0; i < sizeof pages; i += 4096) pages[i] = 0;
}

// Kept in a volatile place, so that the compiler cannot leave the requests out.
void* volatile taken;
bool take_from_heap(std::size_t size) {
  void* p = std::malloc(size);
  taken = p;
  return p != nullptr;
}
#endif

TEST(Report, MadeWhenTheHeapIsExhausted) {
#ifdef LINEQ_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's allocator reserves its address space up front";
#else
  outcome r = run_child([] {
    use_stack();
    // Room for a little more than what is mapped now, then every byte of it taken.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages == 0) _exit(97);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
    setrlimit(RLIMIT_AS, &limit);
    for (std::size_t size = 1u << 20; size > 1024; size /= 2)
      while (take_from_heap(size)) {
      }
    // Small requests are served from lists of freed blocks of their own size: empty
    // every one of them.
    for (std::size_t size = 1024; size >= 8; size -= 8)
      while (take_from_heap(size)) {
      }
    if (take_from_heap(201)) _exit(55);
    textio::report_failed_allocation("lineq_utf8", 57, 800000000000ull, ENOMEM);
  });
  EXPECT_EQ(r.status, 1);
  std::string start = std::string("In file 'lineq_utf8', around line 57: Error allocating "
                                  "800000000000 bytes: ") +
                      std::strerror(ENOMEM) + "\n" + trace_heading;
  ASSERT_EQ(r.err.substr(0, start.size()), start);
  EXPECT_GE(frame_lines(r.err.substr(start.size())).size(), 3u);
#endif
}

}  // namespace

// The fatal error report: the head of its kind, the trace, then the end of the program.
//
// The report may be made just after the heap has refused a request, so nothing on its
// way takes memory: its lines are put together in a buffer on the stack, numbers are
// turned into digits by hand, and what the platform's calls on its way take from the
// heap was taken at start-up. Each line goes to the error stream with its line feed at
// once (waiting while a stream that does not block is full); standard output is left as
// it is, and its waiting bytes are written by the end of the program that follows.
#include <cstdint>
#include <cstdlib>

#include "textio/connection.h"
#include "textio/platform.h"
#include "textio/textio.h"

namespace textio {
namespace {

constexpr int error_stream = 2;

// One line of the report. A line longer than the buffer goes out in pieces; a write
// that the error stream refuses is let go, and the report goes on.
class report_line {
 public:
  report_line& text(std::string_view s) {
    for (char c : s) put(c);
    return *this;
  }
  report_line& decimal(std::uint64_t value, bool negative = false) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (negative) put('-');
    while (n > 0) put(digits[--n]);
    return *this;
  }
  report_line& decimal(std::int32_t value) {
    // The magnitude in 64 bits, so that the most negative value has its digits too.
    std::int64_t v = value;
    return decimal(static_cast<std::uint64_t>(v < 0 ? -v : v), v < 0);
  }
  report_line& hex(std::uintptr_t value) {
    char digits[2 * sizeof value];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value != 0);
    while (n > 0) put(digits[--n]);
    return *this;
  }
  void end() {
    put('\n');
    emit();
  }

 private:
  void put(char c) {
    if (size_ == sizeof buffer_) emit();
    buffer_[size_++] = c;
  }
  void emit() {
    std::size_t done = 0;
    while (done < size_) {
      long n = platform::write_some(error_stream, buffer_ + done, size_ - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    size_ = 0;
  }

  char buffer_[512];
  std::size_t size_ = 0;
};

void empty_line() { report_line().end(); }

// Set while a report is written: a report met on the way out (from the end of the
// program, say) ends the process at once instead of starting over.
bool reporting = false;

void begin_report(int status) {
  if (reporting) std::_Exit(status);
  reporting = true;
  // The error stream may be a pipe whose reader has gone, or a file at the file-size
  // limit: that must not end the process before it has its exit status.
  platform::keep_running_on_refused_writes();
}

void reason_line(std::string_view reason) {
  report_line().text("Runtime error: ").text(reason).end();
}

// The trace heading and one line per active call frame, innermost first, then the end
// of the program. The frames are walked here, so the first ones are the report's own.
[[noreturn]] void trace_and_exit(int status) {
  if (detail::properties().backtrace) {
    empty_line();
    report_line().text("Error termination. Backtrace:").end();
    empty_line();
    // The program's own fixed line, which every trace carries, and no failure of the
    // walk below: the trace gives code addresses only and never names functions.
    report_line()
        .text("Could not print backtrace: cannot find the program's executable file "
              "to read its symbols")
        .end();
    void* frames[256];
    int count = platform::frame_walk(frames, 256);
    for (int k = 0; k < count; ++k) {
      // The return address less one lies inside the call that is under way.
      auto address = reinterpret_cast<std::uintptr_t>(frames[k]) - 1;
      report_line().text("#").decimal(static_cast<std::uint64_t>(k)).text("  0x").hex(address).end();
    }
  }
  // The end of the program flushes and closes every connection.
  std::exit(status);
}

}  // namespace

void report_failed_request(place at, std::int32_t unit, std::string_view reason) {
  begin_report(2);
  report_line line;
  line.text("At line ").decimal(at.line).text(" of file ").text(at.source).text(" (unit = ").decimal(unit);
  // While the open of a data file fails its connection has no file name yet.
  const detail::connection* c = detail::find_connection(unit);
  if (c && c->file_name) line.text(", file = '").text(*c->file_name).text("'");
  line.text(")").end();
  reason_line(reason);
  trace_and_exit(2);
}

void report_without_place(std::string_view reason) {
  begin_report(2);
  reason_line(reason);
  trace_and_exit(2);
}

void report_failed_allocation(std::string_view source, std::int32_t line, std::uint64_t bytes,
                              int error_number) {
  begin_report(1);
  // The system's text for an error number it knows is a fixed string, taken without
  // memory from the heap.
  const char* system_text = platform::error_text(error_number);
  report_line()
      .text("In file '")
      .text(source)
      .text("', around line ")
      .decimal(line)
      .text(": Error allocating ")
      .decimal(bytes)
      .text(" bytes: ")
      .text(system_text ? std::string_view(system_text) : std::string_view())
      .end();
  trace_and_exit(1);
}

}  // namespace textio

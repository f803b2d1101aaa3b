#include "textio/connection.h"

#include <algorithm>
#include <cstdlib>

#include "textio/platform.h"
#include "textio/textio.h"

namespace textio {
namespace detail {
namespace {

// At most four units are ever connected at once (5, 6 and one data file), so a plain
// vector searched front to back is all the table needs.
std::vector<std::unique_ptr<connection>>& table() {
  static std::vector<std::unique_ptr<connection>> connections;
  return connections;
}

run_properties& writable_properties() {
  static run_properties p;
  return p;
}

std::unique_ptr<connection> standard_connection(std::int32_t unit, const char* name,
                                                access_mode access, int fd) {
  auto c = std::make_unique<connection>();
  c->unit = unit;
  c->file_name = name;
  c->access = access;
  c->fd = fd;
  c->regular_file = platform::is_regular_file(fd);
  c->record.reserve(512);
  return c;
}

}  // namespace

connection* find_connection(std::int32_t unit) {
  for (auto& c : table())
    if (c->unit == unit) return c.get();
  return nullptr;
}

connection& add_connection(std::unique_ptr<connection> c) {
  table().push_back(std::move(c));
  return *table().back();
}

void remove_connection(std::int32_t unit) {
  auto& t = table();
  t.erase(std::remove_if(t.begin(), t.end(), [unit](const auto& c) { return c->unit == unit; }),
          t.end());
}

void close_all_connections() {
  for (auto& c : table()) {
    flush_connection(*c);
    // Standard input, standard output and the error stream stay open for the system.
    if (c->fd > 2) platform::close_handle(c->fd);
    c->fd = -1;
  }
  table().clear();
}

void flush_all_connections() {
  for (auto& c : table()) flush_connection(*c);
}

const run_properties& properties() { return writable_properties(); }

}  // namespace detail

void start_up() {
  using namespace detail;
  // Adding the connections first also makes the table itself, so it is still there
  // when the end of the program below runs: handlers registered after a static object
  // is made run before it is destroyed.
  if (!find_connection(unit_console_in)) {
    auto& in = add_connection(standard_connection(unit_console_in, "stdin", access_mode::read, 0));
    reset_reading(in.reading);
  }
  if (!find_connection(unit_console_out))
    add_connection(standard_connection(unit_console_out, "stdout", access_mode::write, 1));

  static bool started = false;
  if (started) return;
  started = true;
  // Standard input keeps the system's default mode.
  platform::set_byte_mode(1);
  platform::set_byte_mode(2);
  platform::keep_running_on_refused_writes();
  platform::prepare_report();
  // Every connection is flushed and closed at the end of the program, after a return
  // from main as after a fatal error report (which ends through exit).
  std::atexit([] { close_all_connections(); });
}

void flush_all() { detail::flush_all_connections(); }

void set_properties(bool backtrace, bool minus_zero) {
  auto& p = detail::writable_properties();
  p.backtrace = backtrace;
  p.minus_zero = minus_zero;
}

}  // namespace textio

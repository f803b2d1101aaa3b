// Data files: a file connected to a unit by its name so that the free-form reader can
// read it, and disconnected again.
//
// The open takes the most access that the system grants: reading and writing (creating
// a missing file empty), else reading alone, else writing alone. The program never
// writes to a data file; it asks for writing first only so that a missing file is
// created, and a file that it may only write is connected all the same, so that the
// first read on it is the one that fails, with a reason that says why. A file that no
// attempt opens ends the program through the fatal error report. A named pipe is
// opened for reading alone, so that its end is the end of the writer's data.
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "textio/connection.h"
#include "textio/platform.h"
#include "textio/textio.h"

namespace textio {
namespace {

using detail::access_mode;
using platform::open_kind;
using platform::refusal;

std::string_view cut_trailing_blanks(std::string_view name) {
  std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : name.substr(0, end + 1);
}

struct opened {
  int fd = -1;  // -1: no attempt was granted
  access_mode access = access_mode::read;
  int error = 0;  // the system's error of the last attempt when fd is -1
};

// The three attempts. Each moves on to the next only on a refusal that the next one can
// get round: where writing is refused, reading alone may still be granted; where
// reading too is refused, or there is no file to read, writing alone may be. Any other
// error (a directory of that name, a missing directory on the way, no free handle)
// would meet every attempt alike and ends the open at once.
//
// A named pipe is the exception. Its reader meets the end when the last handle that may
// write to it is closed; a handle of the program's own that may write would keep the
// pipe from ever ending, and the reader would wait for ever once the real writer is
// done. So when the name is a named pipe every attempt opens it for reading only, which
// waits for a writer as any reader of a pipe does; the attempts, their order and their
// errors stay the same. A name that has become a named pipe after that look, by the
// time the first attempt opens it for writing too, is caught after the attempt: a
// reading end of the same pipe is opened while the first handle still holds it, so
// that what a writer has put in stays, and the first handle is let go. (The third
// attempt opens a pipe for writing only when it could not be read at all, which the
// first read reports.)
opened open_with_most_access(const char* name) {
  const bool named_pipe = platform::is_named_pipe(name);
  opened o;
  auto attempt = [&](open_kind kind, access_mode granted) {
    if (named_pipe) {
      kind = open_kind::read_only;
      granted = access_mode::read;
    }
    o.fd = platform::open_file(name, kind, o.error);
    o.access = granted;
    return o.fd >= 0;
  };

  if (attempt(open_kind::read_write_create, access_mode::read_write)) {
    if (!named_pipe) {
      int reader = platform::reading_end_of_named_pipe(o.fd, name);
      if (reader >= 0) {
        platform::close_handle(o.fd);
        o.fd = reader;
        o.access = access_mode::read;
      }
    }
    return o;
  }
  refusal r = platform::classify(o.error);
  if (r != refusal::denied && r != refusal::read_only_fs) return o;

  if (attempt(open_kind::read_only, access_mode::read)) return o;
  r = platform::classify(o.error);
  if (r != refusal::denied && r != refusal::not_found) return o;

  attempt(open_kind::write_only_create, access_mode::write);
  return o;
}

}  // namespace

void open_data_file(std::int32_t unit, std::string_view name, place at) {
  // A unit holds one connection at most; opening it again starts afresh.
  close_unit(unit, at);

  const std::string file_name(cut_trailing_blanks(name));

  // The connection is in the table before the attempts, still without its file name, so
  // that the report of a failed open shows the unit but no file.
  auto fresh = std::make_unique<detail::connection>();
  fresh->unit = unit;
  detail::connection& c = detail::add_connection(std::move(fresh));

  opened o = open_with_most_access(file_name.c_str());
  if (o.fd >= 0) {
    // A program started with a standard stream closed gets that low number for its
    // file; keeping it would make the file stand in for the standard stream.
    o.fd = platform::move_above_standard_handles(o.fd);
    if (o.fd < 0) o.error = errno;
  }
  if (o.fd < 0) {
    std::string reason = "Cannot open file '";
    reason += file_name;
    reason += "': ";
    reason += platform::error_text(o.error);
    report_failed_request(at, unit, reason);
  }

  c.file_name = file_name;
  c.access = o.access;
  c.fd = o.fd;
  c.regular_file = platform::is_regular_file(o.fd);
  c.record.reserve(512);
  detail::reset_reading(c.reading);
}

void close_unit(std::int32_t unit, place) {
  detail::connection* c = detail::find_connection(unit);
  if (c == nullptr) return;
  // Nothing that the system refuses here is reported: the file's contents were never
  // changed by this program, so there is nothing to lose.
  detail::flush_connection(*c);
  // The standard handles are the system's to close, whatever unit holds them.
  if (c->fd > 2) platform::close_handle(c->fd);
  c->fd = -1;
  detail::remove_connection(unit);
}

}  // namespace textio

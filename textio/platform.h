// The little that the text layer needs of the operating system, behind one seam: the
// rest of the layer is the same on every platform. POSIX and Windows each implement it
// in platform.cpp.
#pragma once

#include <cstddef>

namespace textio::platform {

// Switches a handle to untranslated byte mode: every byte written reaches the console
// or the file unchanged (nothing to do where files have no text mode).
void set_byte_mode(int fd);

// A write to a pipe whose reader has gone, or one past the file-size limit of the
// process, must come back as a refused write, not end the process.
void keep_running_on_refused_writes();

bool is_regular_file(int fd);

// One write or read of the system, retried while it is interrupted, and waited for
// while a handle that does not block has nothing to give or no room to take. The
// number of bytes taken, 0 at the end of an input, or -1 when the system refuses.
long write_some(int fd, const void* bytes, std::size_t size);
long read_some(int fd, void* bytes, std::size_t size);
void close_handle(int fd);
// Whether a write refused with this error number may be taken later (a full disk, an
// output that cannot take more just now); any other refusal is for good.
bool write_may_succeed_later(int error);

// How a data file is opened by each of the three attempts.
enum class open_kind { read_write_create, read_only, write_only_create };
// The kinds of refusal that lead from one attempt to the next.
enum class refusal {
  denied,          // permission denied, operation not permitted
  read_only_fs,    // read-only file system
  not_found,       // no such file
  other,
};

// Opens name; returns a handle, or -1 with error set to the system's error number.
// Interrupted attempts are made again.
int open_file(const char* name, open_kind kind, int& error);
// Whether name is a named pipe now (false where there are none, or no such name).
bool is_named_pipe(const char* name);
// When the handle fd, opened by name with writing granted, is a named pipe: a handle of
// the same pipe for reading only, opened while fd still holds the pipe, or -1 when fd
// is no named pipe or no such handle could be had. fd is left open either way.
int reading_end_of_named_pipe(int fd, const char* name);
// Which kind of refusal an error number of open_file is.
refusal classify(int error);
// The system's text for an error number.
const char* error_text(int error);
// A handle of 0, 1 or 2 is moved to a higher number (the low ones taken on the way are
// closed again), so that a data file never stands in for a standard stream.
int move_above_standard_handles(int fd);

// Return addresses of the active call frames of the thread, innermost first, the
// walk's own frame left out. Returns how many were stored.
int frame_walk(void** addresses, int max);
// Called once at start-up: takes from the heap what the platform's calls in a fatal
// error report (the frame walk, the system's error texts) would otherwise take at their
// first use, so that a report made after the heap has refused needs no memory from it.
void prepare_report();

}  // namespace textio::platform

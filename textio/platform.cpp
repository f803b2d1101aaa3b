#include "textio/platform.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <csignal>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace textio::platform {

refusal classify(int error) {
  if (error == EACCES || error == EPERM) return refusal::denied;
  if (error == EROFS) return refusal::read_only_fs;
  if (error == ENOENT) return refusal::not_found;
  return refusal::other;
}

const char* error_text(int error) { return std::strerror(error); }

bool write_may_succeed_later(int error) {
  if (error == ENOSPC || error == EAGAIN || error == EWOULDBLOCK) return true;
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return false;
}


#ifdef _WIN32

// The C library of the system keeps a text mode per handle, in which a write turns
// each LF into CR LF and a read turns CR LF into LF and stops at a byte 26. Standard
// output, the error stream and the data files are switched out of it: the program
// writes its own CR LF, and a data file reaches the reader byte for byte. Standard
// input keeps the system's default mode.
void set_byte_mode(int fd) { _setmode(fd, _O_BINARY); }

// Writing to a pipe that nobody reads fails with an error number; no signal is sent,
// and there is no file-size limit that would send one.
void keep_running_on_refused_writes() {}

bool is_regular_file(int fd) {
  struct _stat64 st;
  return _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

// The C library takes an unsigned int count; one call moves at most 1 GiB, and the
// caller goes on with the rest. Nothing on this system interrupts a call (no EINTR).
constexpr std::size_t max_transfer = 0x40000000u;

long write_some(int fd, const void* bytes, std::size_t size) {
  return _write(fd, bytes, static_cast<unsigned>(size < max_transfer ? size : max_transfer));
}

long read_some(int fd, void* bytes, std::size_t size) {
  return _read(fd, bytes, static_cast<unsigned>(size < max_transfer ? size : max_transfer));
}

void close_handle(int fd) { _close(fd); }

// The errors of _open come from the system's own through the C library's table:
// a read-only file, a directory (under any of the three accesses), a sharing or lock
// conflict and an access-control refusal all give EACCES, a missing file or folder
// ENOENT. So a read-only file is opened by the second attempt, and a directory is
// refused by all three with the text for EACCES. EROFS and EPERM never occur here.
int open_file(const char* name, open_kind kind, int& error) {
  // Not inherited by the command interpreter that clears the screen.
  int flags = _O_BINARY | _O_NOINHERIT;
  switch (kind) {
    case open_kind::read_write_create: flags |= _O_RDWR | _O_CREAT; break;
    case open_kind::read_only: flags |= _O_RDONLY; break;
    case open_kind::write_only_create: flags |= _O_WRONLY | _O_CREAT; break;
  }
  // A created file may be read and written (it gets no read-only attribute).
  int fd = _open(name, flags, _S_IREAD | _S_IWRITE);
  error = fd < 0 ? errno : 0;
  return fd;
}

// A process started without one of its standard handles has that number free, and
// _open hands it out. Each _dup takes the lowest free number, so at most three of them
// reach a number above 2.
int move_above_standard_handles(int fd) {
  int taken[3];
  int count = 0;
  while (fd >= 0 && fd <= 2 && count < 3) {
    taken[count++] = fd;
    fd = _dup(fd);
  }
  int saved = errno;
  for (int i = 0; i < count; ++i) _close(taken[i]);
  errno = saved;
  return fd;
}

int frame_walk(void** addresses, int max) {
  // Older systems refuse a walk of 63 frames or more, skipped ones included; the
  // program's own call chain is far shorter.
  constexpr int system_limit = 62;
  void* raw[system_limit];
  int want = max + 1 < system_limit ? max + 1 : system_limit;
  int n = RtlCaptureStackBackTrace(0, static_cast<DWORD>(want), raw, nullptr);
  // raw[0] is this function's own frame. The walk may go on past the outermost frame
  // of the thread with a null entry and then stray values: it ends at the first null.
  int stored = 0;
  for (int i = 1; i < n && raw[i] != nullptr; ++i) addresses[stored++] = raw[i];
  return stored;
}

// A name in the current directory is never a pipe here: the system's named pipes live
// in a name space of their own.
bool is_named_pipe(const char*) { return false; }
int reading_end_of_named_pipe(int, const char*) { return -1; }

// The walk reads the unwind tables of the loaded modules and takes nothing from the
// heap. The C library's error texts, though, are copied into a buffer that it takes
// from the heap at the first call: that call is made here, so that the report after a
// refused heap request needs no memory for its reason either.
void prepare_report() { (void)std::strerror(ENOMEM); }

#else

void set_byte_mode(int) {}

// Both signals would end the process at a write: SIGPIPE on a pipe whose reader has
// gone, SIGXFSZ on a file that has reached the file-size limit of the process. Ignored,
// the write fails instead (EPIPE, EFBIG), and the writer goes on without those bytes.
void keep_running_on_refused_writes() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

bool is_regular_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// A standard stream may come with its open file description set not to block (by a
// parent, or by another program that shares the terminal or the pipe): the setting is
// theirs as much as ours and is left as it is. A transfer that such a handle turns away
// for now (EAGAIN) is neither the end of the input nor a refused write: the call waits
// here until the handle is ready, as a blocking one would have waited, and is made
// again. A handle that has ended or failed counts as ready, so that the next transfer
// reports it. False when the wait itself fails; errno is then EAGAIN again, and the
// caller sees the transfer as turned away.
bool wait_until_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) {
      errno = EAGAIN;
      return false;
    }
  }
}

bool turned_away_for_now(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

long write_some(int fd, const void* bytes, std::size_t size) {
  for (;;) {
    ssize_t n = ::write(fd, bytes, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (!turned_away_for_now(errno) || !wait_until_ready(fd, POLLOUT)) return -1;
  }
}

long read_some(int fd, void* bytes, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, bytes, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (!turned_away_for_now(errno) || !wait_until_ready(fd, POLLIN)) return -1;
  }
}

void close_handle(int fd) { ::close(fd); }

int open_file(const char* name, open_kind kind, int& error) {
  int flags = O_CLOEXEC;
  switch (kind) {
    case open_kind::read_write_create: flags |= O_RDWR | O_CREAT; break;
    case open_kind::read_only: flags |= O_RDONLY; break;
    case open_kind::write_only_create: flags |= O_WRONLY | O_CREAT; break;
  }
  for (;;) {
    int fd = ::open(name, flags, 0666);
    if (fd >= 0) {
      error = 0;
      return fd;
    }
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

bool is_named_pipe(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
}

int reading_end_of_named_pipe(int fd, const char* name) {
  struct stat held;
  if (fstat(fd, &held) != 0 || !S_ISFIFO(held.st_mode)) return -1;
  // The open for reading does not wait: fd is a writer of this pipe, and should the
  // name stand for another pipe by now, the open must not wait for that one's writer.
  // A pipe keeps its bytes while any end of it is open, and fd still is: nothing that a
  // writer has put in is lost when the caller closes fd afterwards.
  for (;;) {
    int reader = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    struct stat got;
    // Only the same pipe will do. The new handle is the program's own open of it, so
    // its reads are made blocking again without touching anybody else's.
    int flags = fcntl(reader, F_GETFL);
    if (fstat(reader, &got) != 0 || got.st_dev != held.st_dev || got.st_ino != held.st_ino ||
        flags < 0 || fcntl(reader, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(reader);
      return -1;
    }
    return reader;
  }
}

int move_above_standard_handles(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // One duplicate is enough: the system gives the lowest free number from 3 up, so no
  // other low number is taken on the way. On failure (no free handle) errno tells why.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

int frame_walk(void** addresses, int max) {
  // backtrace() stores this function's own frame first: leave it out.
  void* raw[256];
  int limit = max + 1 < 256 ? max + 1 : 256;
  int n = backtrace(raw, limit);
  int stored = 0;
  // Some unwinders end the list with a null address past the outermost frame.
  for (int i = 1; i < n && raw[i] != nullptr; ++i) addresses[stored++] = raw[i];
  return stored;
}

void prepare_report() {
  // The first walk loads the unwinder, which takes memory from the heap. The error
  // texts that a report gives are fixed strings of the C library and need nothing.
  void* warm[4];
  backtrace(warm, 4);
}

#endif

}  // namespace textio::platform

// Opening and closing data files: the three attempts and the access each one gives, a
// missing file created empty, the report of a file that cannot be opened, the handle
// numbers, and a file left exactly as it was by every close.
//
// Every case works in a fresh temporary directory and opens its file by the relative
// name, as the program does; the fixture changes into the directory and back.
//
// The cases about permissions mean nothing to root, who may open any file, and the
// tests may well run as root (CI does). Those cases therefore run in a child process
// that, when the tests run as root, first becomes the unprivileged user nobody (uid and
// gid 65534, no supplementary groups); the temporary directory is made searchable for
// it. They are never skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "textio/connection.h"
#include "textio/platform.h"
#include "textio/textio.h"

namespace {

using textio::detail::access_mode;
using textio::detail::find_connection;

constexpr std::int32_t unit_a = 110;
constexpr std::int32_t unit_b = 111;
constexpr textio::place open_a{"lineq_cp866", 213};
constexpr textio::place read_a{"lineq_cp866", 215};
constexpr textio::place close_a{"lineq_cp866", 217};
constexpr textio::place open_b{"lineq_utf8", 268};
constexpr textio::place close_b{"lineq_utf8", 270};

constexpr uid_t nobody = 65534;

const char* access_name(access_mode a) {
  switch (a) {
    case access_mode::read: return "read";
    case access_mode::write: return "write";
    case access_mode::read_write: return "read-write";
  }
  return "?";
}

// Writes a file with the given bytes and permissions and an mtime far in the past, so
// that any write through the program would show in the mtime however coarse the file
// system's clock.
void write_file(const char* name, const std::string& bytes, mode_t mode) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(::fchmod(fd, mode), 0);
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::futimens(fd, old_times), 0);
  ::close(fd);
}

// What a close must leave as it was: the bytes, the length, the mtime, the file itself.
struct snapshot {
  bool exists = false;
  std::string bytes;
  off_t size = 0;
  timespec mtime{};
  ino_t inode = 0;
  mode_t mode = 0;

  bool operator==(const snapshot& o) const {
    return exists == o.exists && bytes == o.bytes && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           inode == o.inode && mode == o.mode;
  }
};

snapshot take_snapshot(const char* name) {
  snapshot s;
  struct stat st;
  if (::stat(name, &st) != 0) return s;
  s.exists = true;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.inode = st.st_ino;
  s.mode = st.st_mode;
  if (S_ISREG(st.st_mode)) {
    // Read as root may not be allowed to others: the parent takes the snapshots.
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) s.bytes.append(buf, static_cast<size_t>(n));
      ::close(fd);
    }
  }
  return s;
}

std::string file_bytes(const char* name) { return take_snapshot(name).bytes; }

bool handle_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::string hex_of(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  char text[19];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// ---- Child processes ------------------------------------------------------------------

enum class user { same, unprivileged };

struct child_result {
  int status = -1;   // the raw wait status
  std::string err;   // everything the child wrote to its error stream
};

std::string describe(const child_result& r) {
  if (WIFEXITED(r.status)) return "exit status " + std::to_string(WEXITSTATUS(r.status));
  if (WIFSIGNALED(r.status)) return "signal " + std::to_string(WTERMSIG(r.status));
  return "wait status " + std::to_string(r.status);
}

bool exited_with(const child_result& r, int code) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

// Runs body in a child process with its error stream going to a file, which is handed
// back. A body that returns ends the child with status 0, or 1 when one of its checks
// failed (the failure is printed by the child). A body that ends the process itself,
// as the fatal error report does, ends it with its own status. As root, who == user::
// unprivileged makes the child nobody before the body runs.
child_result run_in_child(user who, const std::function<void()>& body) {
  child_result r;
  char path[] = "/tmp/lineq-datafile-err-XXXXXX";
  int err = ::mkstemp(path);
  if (err < 0) {
    ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
    return r;
  }
  ::unlink(path);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(err);
    return r;
  }
  if (pid == 0) {
    ::dup2(err, 2);
    ::close(err);
    if (who == user::unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
          ::setresuid(nobody, nobody, nobody) != 0) {
        std::printf("cannot become uid %u: %s\n", nobody, std::strerror(errno));
        std::fflush(stdout);
        ::_exit(125);
      }
      // A change of user makes the process undumpable, which can keep the leak
      // checker of the sanitizer build from inspecting it at the exit.
      ::prctl(PR_SET_DUMPABLE, 1);
    }
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  ::lseek(err, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(err, buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  ::close(err);
  return r;
}

// The first n lines of a report, each with its line feed.
std::string first_lines(const std::string& text, int n) {
  std::size_t end = 0;
  for (int i = 0; i < n && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

// ---- The fixture ------------------------------------------------------------------------

class DataFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lineq-datafile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    // Searchable by everybody: the permission cases run as nobody when we are root.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    old_cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(old_cwd_, 0);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    old_umask_ = ::umask(022);
  }

  void TearDown() override {
    // A failed check may have left a unit connected.
    textio::close_unit(unit_a, close_a);
    textio::close_unit(unit_b, close_b);
    ::umask(old_umask_);
    if (old_cwd_ >= 0) {
      EXPECT_EQ(::fchdir(old_cwd_), 0);
      ::close(old_cwd_);
    }
    if (!dir_.empty()) {
      ::chmod(dir_.c_str(), 0755);  // a case may have made it unwritable
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  std::string dir_;
  int old_cwd_ = -1;
  mode_t old_umask_ = 022;
};

// ---- Opening with the most access granted ------------------------------------------------

TEST_F(DataFile, MissingFileIsCreatedEmptyAndStays) {
  struct row {
    const char* name;
    mode_t umask;
    mode_t mode;  // what read and write for everybody gives under that umask
  } rows[] = {
      {"data_a.txt", 022, 0644},
      {"data_a.txt", 0, 0666},
      {"data_a.txt", 077, 0600},
      {"data_a.txt", 027, 0640},
      {"data_a.txt   ", 022, 0644},  // trailing blanks are cut
  };
  for (const row& r : rows) {
    char mask_text[8];
    std::snprintf(mask_text, sizeof mask_text, "%04o", static_cast<unsigned>(r.umask));
    SCOPED_TRACE(std::string("name '") + r.name + "', umask " + mask_text);
    ::unlink("data_a.txt");
    mode_t before = ::umask(r.umask);
    textio::open_data_file(unit_a, r.name, open_a);
    ::umask(before);

    const textio::detail::connection* c = find_connection(unit_a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->unit, unit_a);
    ASSERT_TRUE(c->file_name.has_value());
    EXPECT_EQ(*c->file_name, "data_a.txt");
    EXPECT_EQ(c->access, access_mode::read_write) << access_name(c->access);
    EXPECT_GT(c->fd, 2);
    EXPECT_TRUE(c->regular_file);
    int fd = c->fd;

    struct stat st;
    ASSERT_EQ(::stat("data_a.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, r.mode);
    EXPECT_EQ(st.st_size, 0);
    snapshot opened = take_snapshot("data_a.txt");

    textio::close_unit(unit_a, close_a);
    EXPECT_EQ(find_connection(unit_a), nullptr);
    EXPECT_FALSE(handle_is_open(fd));
    EXPECT_TRUE(take_snapshot("data_a.txt") == opened) << "the created file changed or went";
  }
}

TEST_F(DataFile, OpensWithTheMostAccessTheSystemGrants) {
  // The files belong to the user the tests run as; the opens are made as nobody when
  // that is root, so that the permissions count.
  struct row {
    mode_t mode;
    access_mode access;
  } rows[] = {
      {0666, access_mode::read_write},
      {0444, access_mode::read},   // writing refused: read alone
      {0222, access_mode::write},  // reading refused too: write alone
  };
  for (const row& r : rows) {
    char mode_text[8];
    std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(r.mode));
    SCOPED_TRACE(std::string("file mode ") + mode_text);
    write_file("data_a.txt", "1 2 3\r\n4 5 6\n", r.mode);
    snapshot before = take_snapshot("data_a.txt");

    child_result res = run_in_child(user::unprivileged, [&] {
      textio::open_data_file(unit_a, "data_a.txt", open_a);
      const textio::detail::connection* c = find_connection(unit_a);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->access, r.access) << access_name(c->access);
      ASSERT_TRUE(c->file_name.has_value());
      EXPECT_EQ(*c->file_name, "data_a.txt");
      EXPECT_GT(c->fd, 2);
      EXPECT_TRUE(c->regular_file);
      int fd = c->fd;
      textio::close_unit(unit_a, close_a);
      EXPECT_EQ(find_connection(unit_a), nullptr);
      EXPECT_FALSE(handle_is_open(fd));
    });
    EXPECT_TRUE(exited_with(res, 0)) << describe(res) << "\n" << res.err;
    EXPECT_TRUE(take_snapshot("data_a.txt") == before) << "the close changed the file";
  }
}

// ---- A file that cannot be opened ----------------------------------------------------------

TEST_F(DataFile, FileThatCannotBeOpenedEndsTheProgramWithItsReason) {
  struct row {
    const char* what;
    std::function<void()> prepare;
    std::int32_t unit;
    const char* name;  // as the caller passes it
    textio::place at;
    const char* place_line;
    const char* reported_name;
    int error;  // the error of the attempt that ended the open
  } rows[] = {
      {"missing file, directory allows no new file",
       [&] { ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0); }, unit_a, "data_a.txt", open_a,
       "At line 213 of file lineq_cp866 (unit = 110)\n", "data_a.txt", EACCES},
      {"file that may be neither read nor written",
       [] { write_file("data_a.txt", "1\n", 0); }, unit_a, "data_a.txt  ", open_a,
       "At line 213 of file lineq_cp866 (unit = 110)\n", "data_a.txt", EACCES},
      {"directory of that name",
       [] { ASSERT_EQ(::mkdir("data_b.txt", 0755), 0); }, unit_b, "data_b.txt", open_b,
       "At line 268 of file lineq_utf8 (unit = 111)\n", "data_b.txt", EISDIR},
      // A named pipe is opened for reading only by every attempt: one that may not be
      // read is refused by all three, rather than waiting for a reader of its own.
      {"named pipe that may only be written",
       [] {
         ASSERT_EQ(::mkfifo("data_a.txt", 0600), 0);
         ASSERT_EQ(::chmod("data_a.txt", 0222), 0);
       },
       unit_a, "data_a.txt", open_a, "At line 213 of file lineq_cp866 (unit = 110)\n", "data_a.txt", EACCES},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    r.prepare();
    snapshot before = take_snapshot(r.reported_name);

    child_result res = run_in_child(user::unprivileged, [&] {
      textio::start_up();
      textio::open_data_file(r.unit, r.name, r.at);
      ADD_FAILURE() << "the open returned";
    });
    EXPECT_TRUE(exited_with(res, 2)) << describe(res) << "\n" << res.err;
    std::string want = std::string(r.place_line) + "Runtime error: Cannot open file '" +
                       r.reported_name + "': " + std::strerror(r.error) + "\n";
    EXPECT_EQ(first_lines(res.err, 2), want);
    EXPECT_TRUE(take_snapshot(r.reported_name) == before) << "the failed open changed the file";

    ::chmod(dir_.c_str(), 0755);
    std::error_code ec;
    std::filesystem::remove_all(r.reported_name, ec);
  }
}

TEST_F(DataFile, WriteOnlyFileFailsAtTheFirstRead) {
  write_file("data_a.txt", "1 2\n", 0222);
  snapshot before = take_snapshot("data_a.txt");

  child_result res = run_in_child(user::unprivileged, [&] {
    textio::start_up();
    textio::open_data_file(unit_a, "data_a.txt", open_a);
    const textio::detail::connection* c = find_connection(unit_a);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->access, access_mode::write) << access_name(c->access);
    double x = 0;
    textio::begin_read(unit_a, read_a, nullptr);
    textio::read_double(x);
    textio::finish_read();
    ADD_FAILURE() << "the read returned";
  });
  EXPECT_TRUE(exited_with(res, 2)) << describe(res) << "\n" << res.err;
  EXPECT_EQ(first_lines(res.err, 2),
            "At line 215 of file lineq_cp866 (unit = 110, file = 'data_a.txt')\n"
            "Runtime error: Cannot read from file opened for WRITE\n");
  EXPECT_TRUE(take_snapshot("data_a.txt") == before) << "the file changed";
}

// ---- Named pipes ---------------------------------------------------------------------------

// A process that opens the named pipe for writing (waiting for a reader), writes the
// bytes and closes it; its exit status is 0 when all went in.
pid_t start_pipe_writer(const char* name, const std::string& bytes) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::_exit(ok && ::close(fd) == 0 ? 0 : 1);
  }
  return pid;
}

// A named pipe is connected for reading alone, even where writing would be granted:
// the reader meets the end of the file when the writer is done, as in a short file.
TEST_F(DataFile, NamedPipeIsReadToTheEndOfItsWritersData) {
  ASSERT_EQ(::mkfifo("data_a.txt", 0666), 0);
  pid_t writer = start_pipe_writer("data_a.txt", "1.5 -2\n");
  ASSERT_GT(writer, 0);
  child_result res = run_in_child(user::same, [&] {
    textio::start_up();
    textio::open_data_file(unit_a, "data_a.txt", open_a);
    const textio::detail::connection* c = find_connection(unit_a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->access, access_mode::read) << access_name(c->access);
    EXPECT_FALSE(c->regular_file);
    EXPECT_EQ(::fcntl(c->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    double x[2] = {0, 0};
    textio::begin_read(unit_a, read_a, nullptr);
    textio::read_double(x[0]);
    textio::read_double(x[1]);
    textio::finish_read();
    EXPECT_EQ(hex_of(x[0]), hex_of(1.5));
    EXPECT_EQ(hex_of(x[1]), hex_of(-2.0));
    std::fflush(stdout);
    if (::testing::Test::HasFailure()) ::_exit(1);
    textio::begin_read(unit_a, read_a, nullptr);
    textio::read_double(x[0]);
    textio::finish_read();
    ADD_FAILURE() << "the read returned";
  });
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(exited_with(res, 2)) << describe(res) << "\n" << res.err;
  EXPECT_EQ(first_lines(res.err, 2),
            "At line 215 of file lineq_cp866 (unit = 110, file = 'data_a.txt')\n"
            "Runtime error: End of file\n");
}

// A name that is a named pipe by the time an attempt opens it for writing too: a
// reading end of the same pipe is taken before that handle goes, and what a writer put
// in meanwhile is still there, followed by the end.
TEST_F(DataFile, ReadingEndOfANamedPipeOpenedForWritingKeepsItsBytes) {
  ASSERT_EQ(::mkfifo("data_a.txt", 0666), 0);
  int both = ::open("data_a.txt", O_RDWR | O_CLOEXEC);
  ASSERT_GE(both, 0);
  ASSERT_EQ(::write(both, "7 8\n", 4), 4);
  int reader = textio::platform::reading_end_of_named_pipe(both, "data_a.txt");
  ::close(both);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(::fcntl(reader, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
  char got[16];
  EXPECT_EQ(::read(reader, got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "7 8\n");
  EXPECT_EQ(::read(reader, got, sizeof got), 0);  // no writer is left: the end
  ::close(reader);

  // Anything else is left to the caller as it is.
  write_file("data_b.txt", "1\n", 0644);
  int file = ::open("data_b.txt", O_RDWR | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(textio::platform::reading_end_of_named_pipe(file, "data_b.txt"), -1);
  EXPECT_TRUE(handle_is_open(file));
  ::close(file);
}

// ---- Reading what was opened ----------------------------------------------------------------

TEST_F(DataFile, LineEndsOfEitherKindReadAlike) {
  struct row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"LF", "1.5 -2\n3e2,0.1\n"},
      {"CR LF", "1.5 -2\r\n3e2,0.1\r\n"},
      {"CR LF, no line end at the end", "1.5 -2\r\n3e2,0.1"},
      {"CR LF with blank lines", "\r\n1.5 -2\r\n\r\n3e2,0.1\r\n"},
  };
  const double want[4] = {1.5, -2.0, 300.0, 0.1};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    write_file("data_a.txt", r.bytes, 0644);
    snapshot before = take_snapshot("data_a.txt");

    textio::open_data_file(unit_a, "data_a.txt", open_a);
    double got[4] = {-1, -1, -1, -1};
    for (int request = 0; request < 2; ++request) {
      textio::begin_read(unit_a, read_a, nullptr);
      textio::read_double(got[2 * request]);
      textio::read_double(got[2 * request + 1]);
      textio::finish_read();
    }
    textio::close_unit(unit_a, close_a);

    for (int i = 0; i < 4; ++i) EXPECT_EQ(hex_of(got[i]), hex_of(want[i])) << "value " << i;
    EXPECT_TRUE(take_snapshot("data_a.txt") == before) << "the close changed the file";
  }
}

TEST_F(DataFile, FileLongerThanItsBufferIsReadToTheEnd) {
  // Many times the reader's buffer, so that values fall across every refill.
  constexpr int lines = 6000;
  std::string bytes;
  for (int i = 0; i < lines; ++i) bytes += std::to_string(i) + ".5 " + std::to_string(-i) + "\r\n";
  write_file("data_a.txt", bytes, 0644);

  textio::open_data_file(unit_a, "data_a.txt", open_a);
  int wrong = 0;
  for (int i = 0; i < lines; ++i) {
    double a = -1, b = 1;
    textio::begin_read(unit_a, read_a, nullptr);
    textio::read_double(a);
    textio::read_double(b);
    textio::finish_read();
    if (a != i + 0.5 || b != -i) {
      if (++wrong <= 5) ADD_FAILURE() << "line " << i << ": " << a << " " << b;
    }
  }
  // The input has ended now.
  std::int32_t status = 0, item = 99;
  textio::begin_read(unit_a, read_a, &status);
  textio::read_integer(item);
  textio::finish_read();
  EXPECT_EQ(status, textio::status_end_of_file);
  textio::close_unit(unit_a, close_a);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(file_bytes("data_a.txt"), bytes);
}

TEST_F(DataFile, EachOpenReadsTheFileAnewFromItsBeginning) {
  // An empty file: the read meets the end, which marks the unit as ended.
  write_file("data_a.txt", "", 0644);
  textio::open_data_file(unit_a, "data_a.txt", open_a);
  std::int32_t status = 0, item = 99;
  textio::begin_read(unit_a, read_a, &status);
  textio::read_integer(item);
  textio::finish_read();
  EXPECT_EQ(status, textio::status_end_of_file);
  textio::close_unit(unit_a, close_a);

  // Edited between two opens: the next open reads the new contents, and the ended
  // mark of the last connection is gone.
  const char* contents[] = {"7 8\n", "12\n13\n", "-4\r\n"};
  const std::int32_t first[] = {7, 12, -4};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(contents[k]);
    write_file("data_a.txt", contents[k], 0644);
    textio::open_data_file(unit_a, "data_a.txt", open_a);
    status = 0;
    item = 99;
    textio::begin_read(unit_a, read_a, &status);
    textio::read_integer(item);
    textio::finish_read();
    textio::close_unit(unit_a, close_a);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(item, first[k]);
  }
}

// ---- Handles and the close ---------------------------------------------------------------

TEST_F(DataFile, HandleIsNeverAStandardOne) {
  write_file("data_a.txt", "42\n", 0644);
  struct row {
    const char* what;
    std::vector<int> closed;
  } rows[] = {
      {"standard input closed", {0}},
      {"standard output and the error stream closed", {1, 2}},
      {"all three closed", {0, 1, 2}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // With the standard streams closed the child can tell only by its exit status.
    child_result res = run_in_child(user::same, [&] {
      for (int fd : r.closed) ::close(fd);
      textio::open_data_file(unit_a, "data_a.txt", open_a);
      const textio::detail::connection* c = find_connection(unit_a);
      if (c == nullptr) ::_exit(10);
      if (c->fd <= 2) ::_exit(11);
      // The low numbers taken on the way are closed again.
      for (int fd : r.closed)
        if (handle_is_open(fd)) ::_exit(12);
      struct stat by_handle, by_name;
      if (::fstat(c->fd, &by_handle) != 0 || ::stat("data_a.txt", &by_name) != 0 ||
          by_handle.st_ino != by_name.st_ino)
        ::_exit(13);
      int fd = c->fd;
      textio::close_unit(unit_a, close_a);
      if (handle_is_open(fd)) ::_exit(14);
      ::_exit(0);
    });
    EXPECT_TRUE(exited_with(res, 0))
        << describe(res) << " (10: no connection, 11: a standard number, 12: a low number "
        << "left open, 13: not the file, 14: not closed)";
  }
  EXPECT_EQ(file_bytes("data_a.txt"), "42\n");
}

TEST_F(DataFile, CloseTouchesOnlyAConnectedUnit) {
  write_file("data_a.txt", "1\n", 0644);
  snapshot before = take_snapshot("data_a.txt");
  textio::open_data_file(unit_a, "data_a.txt", open_a);

  textio::close_unit(unit_b, close_b);  // not connected: nothing happens
  ASSERT_NE(find_connection(unit_a), nullptr);
  EXPECT_EQ(find_connection(unit_b), nullptr);

  textio::close_unit(unit_a, close_a);
  textio::close_unit(unit_a, close_a);  // a second close finds nothing to do
  EXPECT_EQ(find_connection(unit_a), nullptr);
  EXPECT_TRUE(take_snapshot("data_a.txt") == before);
}

TEST_F(DataFile, OpeningAConnectedUnitAgainStartsAfresh) {
  write_file("data_a.txt", "1\n", 0644);
  write_file("data_b.txt", "2\n", 0644);
  textio::open_data_file(unit_a, "data_a.txt", open_a);
  int first_fd = find_connection(unit_a)->fd;
  textio::open_data_file(unit_a, "data_b.txt", open_a);
  const textio::detail::connection* c = find_connection(unit_a);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c->file_name, "data_b.txt");
  EXPECT_FALSE(handle_is_open(first_fd) && first_fd != c->fd) << "the first handle leaked";
  textio::close_unit(unit_a, close_a);
  EXPECT_EQ(find_connection(unit_a), nullptr) << "a second entry for the unit was left";
}

}  // namespace

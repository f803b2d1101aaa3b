// The line writer: the bytes of plain lines, prompts and formatted lines, open records,
// and what reaches the system when, on a pipe, a message socket and a regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "textio/connection.h"
#include "textio/platform.h"
#include "textio/textio.h"

namespace {

using textio::place;

constexpr place here{"lineq_utf8", 1};

// Unit 6 on another handle; whatever the connection still held is forgotten.
void reconnect_output(int fd, bool regular_file) {
  textio::start_up();
  textio::set_properties(true, true);
  auto* c = textio::detail::find_connection(textio::unit_console_out);
  c->fd = fd;
  c->regular_file = regular_file;
  c->record.clear();
  c->file_buffered = 0;
}

textio::detail::connection& output() {
  return *textio::detail::find_connection(textio::unit_console_out);
}

void plain(std::string_view text) {
  textio::begin_plain(here);
  textio::write_text(text);
  textio::finish_write();
}
void empty_plain() {
  textio::begin_plain(here);
  textio::finish_write();
}
void prompt(std::string_view text) {
  textio::begin_formatted(here, "(a, $)");
  textio::write_text(text);
  textio::finish_write();
}

std::string field_i(std::int32_t v, int w) {
  std::string f(static_cast<std::size_t>(w), '\0');
  textio::edit_integer(v, w, f.data());
  return f;
}
std::string field_e(double v, int w, int d) {
  std::string f(static_cast<std::size_t>(w), '\0');
  textio::edit_exponential(v, w, d, true, f.data());
  return f;
}

// Standard output into a pipe whose read end never blocks: read() shows exactly what
// has reached the system so far.
class pipe_output : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    reconnect_output(fds_[1], false);
  }
  void TearDown() override {
    reconnect_output(-1, false);
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string arrived() {
    std::string got;
    char buf[65536];
    for (;;) {
      ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  int fds_[2];
};

TEST(StartUp, ConnectsTheConsoleUnits) {
  textio::start_up();
  auto* in = textio::detail::find_connection(textio::unit_console_in);
  auto* out = textio::detail::find_connection(textio::unit_console_out);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(in->file_name, "stdin");
  EXPECT_EQ(in->access, textio::detail::access_mode::read);
  EXPECT_EQ(in->fd, 0);
  EXPECT_EQ(out->file_name, "stdout");
  EXPECT_EQ(out->access, textio::detail::access_mode::write);
  EXPECT_GE(out->record.capacity(), 512u);
}

TEST_F(pipe_output, PlainLines) {
  std::string title(113, 'T');
  struct {
    const char* name;
    bool has_item;
    std::string text;
    std::string line;
  } cases[] = {
      {"empty line", false, "", "\r\n"},
      {"empty text item", true, "", " \r\n"},
      {"text", true, "abc", " abc\r\n"},
      {"text with its own leading blank", true, " Error", "  Error\r\n"},
      {"113-byte text, no wrapping", true, title, " " + title + "\r\n"},
  };
  for (const auto& c : cases) {
    textio::begin_plain(here);
    if (c.has_item) textio::write_text(c.text);
    textio::finish_write();
    EXPECT_EQ(arrived(), c.line) << c.name;
  }
  plain(title);
  EXPECT_EQ(arrived().size(), 116u);  // 114 bytes of line, then CR LF
}

TEST_F(pipe_output, OpenRecordsContinued) {
  struct {
    const char* name;
    std::function<void()> requests;
    std::string bytes;
  } cases[] = {
      {"prompt, then an empty plain line: no blank",
       [] { prompt("Q? "); empty_plain(); }, "Q? \r\n"},
      {"prompt, then a plain line",
       [] { prompt("Q? "); plain(" Wrong"); }, "Q?   Wrong\r\n"},
      {"prompt, then a formatted line",
       [] {
         prompt("Q? ");
         textio::begin_formatted(here, "(a, i3)");
         textio::write_text("n");
         textio::write_integer(7);
         textio::finish_write();
       },
       "Q? n" + field_i(7, 3) + "\r\n"},
      {"the same prompt twice: one record", [] { prompt("Q? "); prompt("Q? "); }, "Q? Q? "},
      {"a flush between ends no record",
       [] { prompt("Q? "); textio::flush_all(); empty_plain(); }, "Q? \r\n"},
  };
  for (const auto& c : cases) {
    c.requests();
    EXPECT_EQ(arrived(), c.bytes) << c.name;
    empty_plain();  // close what a case left open
    arrived();
  }
}

TEST_F(pipe_output, FormatTextsOfTheProgram) {
  const double re = 1.0, im = -2.0;
  struct {
    const char* format;
    bool complex_item;
    int w, d;  // the E fields; 0: none
    std::string tail;
  } cases[] = {
      {"(a, i3)", false, 0, 0, "\r\n"},
      {"(a, i3, a, 1p, e12.3)", false, 12, 3, "\r\n"},
      {"(a, i3, a, 1p, e18.9)", false, 18, 9, "\r\n"},
      {"(a, i3, a, 1p, 2e12.3, \" j\")", true, 12, 3, " j\r\n"},
      {"(a, i3, a, 1p, 2e18.9 \" j\")", true, 18, 9, " j\r\n"},
      // Blanks and case do not matter; a doubled quote in a literal stands for one.
      {"( A , I 3 , A , 1 P , 2 E 1 8 . 9 , \" j\" )", true, 18, 9, " j\r\n"},
      {"(a,i3,a,1pe12.3,\"\"\"\")", false, 12, 3, "\"\r\n"},
  };
  for (const auto& c : cases) {
    textio::begin_formatted(here, c.format);
    textio::write_text(" X(");
    textio::write_integer(42);
    std::string want = " X(" + field_i(42, 3);
    if (c.w) {
      textio::write_text(")=");
      want += ")=";
      if (c.complex_item) {
        textio::write_complex(re, im);
        want += field_e(re, c.w, c.d) + field_e(im, c.w, c.d);
      } else {
        textio::write_double(re);
        want += field_e(re, c.w, c.d);
      }
    }
    // Nothing reaches the system before the finish.
    EXPECT_EQ(arrived(), "") << c.format;
    textio::finish_write();
    EXPECT_EQ(arrived(), want + c.tail) << c.format;
  }
}

TEST_F(pipe_output, LiteralsAroundTheEditsAndTheMark) {
  struct {
    const char* format;
    std::string bytes;
  } cases[] = {
      // A literal before the first edit is written when the item comes, one after the
      // last edit right after the last item.
      {"(\"<\", a, \">\")", "<t>\r\n"},
      {"(\"<\" a \">\")", "<t>\r\n"},
      // A "$" anywhere keeps the record open, also one before the edit.
      {"(a, \" j\", $)", "t j"},
      {"($, a)", "t"},
  };
  for (const auto& c : cases) {
    textio::begin_formatted(here, c.format);
    textio::write_text("t");
    textio::finish_write();
    EXPECT_EQ(arrived(), c.bytes) << c.format;
    if (c.bytes.back() != '\n') {
      empty_plain();
      arrived();
    }
  }
}

// Whole lines with the numeric fields: the fields stand side by side, the real part
// first, the sign of a negative zero kept.
TEST_F(pipe_output, LinesWithTheirFields) {
  struct {
    const char* format;
    int kind;  // 0: integer only, 1: double, 2: complex
    double re, im;
    std::string line;
  } cases[] = {
      {"(a, i3)", 0, 0, 0, " N   7\r\n"},
      {"(a, i3, a, 1p, e12.3)", 1, -2.5, 0, " N   7 =  -2.500E+00\r\n"},
      {"(a, i3, a, 1p, e18.9)", 1, -0.0, 0, " N   7 =  -0.000000000E+00\r\n"},
      {"(a, i3, a, 1p, 2e12.3, \" j\")", 2, 1, -2, " N   7 =   1.000E+00  -2.000E+00 j\r\n"},
      {"(a, i3, a, 1p, 2e18.9 \" j\")", 2, std::numeric_limits<double>::infinity(),
       std::numeric_limits<double>::quiet_NaN(),
       " N   7 =          Infinity               NaN j\r\n"},
  };
  for (const auto& c : cases) {
    textio::begin_formatted(here, c.format);
    textio::write_text(" N ");
    textio::write_integer(7);
    if (c.kind > 0) textio::write_text(" =");
    if (c.kind == 1) textio::write_double(c.re);
    if (c.kind == 2) textio::write_complex(c.re, c.im);
    textio::finish_write();
    EXPECT_EQ(arrived(), c.line) << c.format;
  }
}

// A message socket keeps the bytes of every write apart, so the writes can be counted.
TEST(Handover, OneWritePerRequestOnAStream) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  reconnect_output(sv[0], textio::platform::is_regular_file(sv[0]));
  prompt("Q? ");
  plain("answer");
  textio::begin_formatted(here, "(a, i3, a, 1p, 2e12.3, \" j\")");
  textio::write_text("a");
  textio::write_integer(1);
  textio::write_text("b");
  textio::write_complex(0.5, 0.25);
  textio::finish_write();
  std::vector<std::string> writes;
  char buf[4096];
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, 0)) > 0;) writes.emplace_back(buf, n);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], "Q? ");
  EXPECT_EQ(writes[1], " answer\r\n");
  EXPECT_EQ(writes[2].size(), 1u + 3 + 1 + 24 + 2 + 2);
  reconnect_output(-1, false);
  close(sv[0]);
  close(sv[1]);
}

// Standard output on a regular file: what has reached the file after each request.
class file_output : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/lineq_writer_XXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    unlink(name);
    ASSERT_TRUE(textio::platform::is_regular_file(fd_));
    reconnect_output(fd_, true);
  }
  void TearDown() override {
    reconnect_output(-1, false);
    close(fd_);
  }
  long on_disk() {
    struct stat st;
    fstat(fd_, &st);
    return static_cast<long>(st.st_size);
  }
  std::string contents() {
    std::string s(static_cast<std::size_t>(on_disk()), '\0');
    EXPECT_EQ(pread(fd_, s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
    return s;
  }
  int fd_ = -1;
};

TEST_F(file_output, WrittenAtARecordEndFromHalfTheBuffer) {
  std::string text(97, 'x');  // one blank, 97 bytes, CR LF: 100 bytes a line
  for (int i = 0; i < 40; ++i) plain(text);
  EXPECT_EQ(on_disk(), 0);
  prompt(std::string(200, 'p'));  // 4200 bytes, but no record end
  EXPECT_EQ(on_disk(), 0);
  empty_plain();  // the record end: 4202 bytes go out at once
  EXPECT_EQ(on_disk(), 4202);
  plain(text);
  EXPECT_EQ(on_disk(), 4202);
  textio::flush_all();
  EXPECT_EQ(on_disk(), 4302);
}

TEST_F(file_output, BytesThatDoNotFitSendTheWaitingOnesFirst) {
  prompt(std::string(4000, 'a'));
  prompt(std::string(4000, 'b'));
  EXPECT_EQ(on_disk(), 0);  // 8000 bytes held
  prompt(std::string(300, 'c'));
  EXPECT_EQ(on_disk(), 8000);  // the held ones went first, the new ones wait
  textio::flush_all();
  EXPECT_EQ(contents(), std::string(4000, 'a') + std::string(4000, 'b') + std::string(300, 'c'));
}

TEST_F(file_output, LargeHandOverToAnEmptyBufferGoesDirectly) {
  prompt(std::string(4097, 'd'));
  EXPECT_EQ(on_disk(), 4097);
  prompt(std::string(4096, 'e'));  // not more than 4096: held
  EXPECT_EQ(on_disk(), 4097);
  plain(std::string(9000, 'f'));  // does not fit: the held bytes first, then directly
  EXPECT_EQ(on_disk(), 4097 + 4096 + 9003);
}

// ---- Refused writes ---------------------------------------------------------------

TEST(RefusedWrite, ClosedPipeDropsTheBytes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  reconnect_output(fds[1], false);
  plain("lost");  // EPIPE, and the process goes on
  EXPECT_TRUE(output().record.empty());
  close(fds[1]);

  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  output().fd = fds[1];
  plain("next");
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), " next\r\n");
  reconnect_output(-1, false);
  close(fds[0]);
  close(fds[1]);
}

TEST(RefusedWrite, RegularFileRefusedForGoodDropsTheNewBytesToo) {
  char name[] = "/tmp/lineq_writer_XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  int read_only = open(name, O_RDONLY);  // a regular file that refuses every write: EBADF
  unlink(name);
  ASSERT_GE(read_only, 0);
  reconnect_output(read_only, true);
  prompt(std::string(4000, 'a'));
  prompt(std::string(4000, 'b'));
  EXPECT_EQ(output().file_buffered, 8000u);
  plain(std::string(297, 'c'));  // does not fit: the waiting bytes go first, and are lost
  EXPECT_EQ(output().file_buffered, 0u);
  EXPECT_TRUE(output().record.empty());
  // Nothing of the lost request comes back later.
  output().fd = file;
  textio::flush_all();
  struct stat st;
  fstat(file, &st);
  EXPECT_EQ(st.st_size, 0);
  reconnect_output(-1, false);
  close(read_only);
  close(file);
}

// Bytes that the output refuses for now (a full device) stay at the front of the
// record, and the next hand-over offers them again ahead of the newer ones.
TEST(RefusedWrite, BytesRefusedForNowStayAheadOfNewerOnes) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  reconnect_output(full, false);
  plain("first");  // ENOSPC: waits
  EXPECT_EQ(output().record, " first\r\n");
  output().fd = fds[1];
  plain("second");
  char buf[256];
  std::string got;
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got, " first\r\n second\r\n");
  reconnect_output(-1, false);
  close(full);
  close(fds[0]);
  close(fds[1]);
}

// An output that does not block and is full turns a write away for now (EAGAIN): that
// is no refusal. The hand-over waits until the reader has made room and delivers the
// whole request, in order, and leaves the handle's own setting as it found it.
TEST(Handover, FullOutputThatDoesNotBlockIsWaitedFor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, 'z');
  std::string before;
  for (ssize_t n; (n = write(fds[1], filler.data(), filler.size())) > 0;) before.append(filler, 0, n);
  reconnect_output(fds[1], false);
  std::string got;
  std::thread reader([&] {
    // Starts after the writer has met the full pipe, and takes small pieces.
    usleep(100000);
    char buf[1000];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<std::size_t>(n));
      usleep(200);
    }
  });
  const std::string text(200000, 'q');
  plain(text);
  EXPECT_TRUE(output().record.empty());
  EXPECT_NE(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
  reconnect_output(-1, false);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got.size(), before.size() + 1 + text.size() + 2);
  EXPECT_TRUE(got == before + " " + text + "\r\n");
}

TEST(RefusedWrite, FullDiskWaitsBoundedThenDeliversInOrder) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  char name[] = "/tmp/lineq_writer_XXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);

  // Taken for a regular file, so the file buffer fills and then the record waits.
  reconnect_output(full, true);
  std::string want;
  for (int i = 0; i < 30; ++i) {
    std::string text(500, static_cast<char>('a' + i % 26));
    plain(text);
    want += " " + text + "\r\n";
  }
  EXPECT_EQ(output().file_buffered, 16u * 503);  // 16 whole lines fit
  EXPECT_FALSE(output().record.empty());
  output().fd = file;
  textio::flush_all();
  std::string got(want.size() + 1, '\0');
  EXPECT_EQ(pread(file, got.data(), got.size(), 0), static_cast<ssize_t>(want.size()));
  got.resize(want.size());
  EXPECT_EQ(got, want);

  // An output that stays full: what waits is given up before it grows past 1 MiB.
  reconnect_output(full, false);
  std::string text(4000, 'w');
  for (int i = 0; i < 300; ++i) {
    plain(text);
    EXPECT_LE(output().record.size(), std::size_t{1} << 20);
  }
  reconnect_output(-1, false);
  close(full);
  close(file);
}

}  // namespace

// The free-form reader: separators and lines, numbers to the bit, integers, repeat
// counts, texts, every failure with its reason, item and status, and where the next
// request on the unit starts reading after it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// The system's pipe, in byte mode like every handle that the reader reads.
static int pipe(int fds[2]) { return _pipe(fds, 4096, _O_BINARY); }
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "textio/connection.h"
#include "textio/reader_internal.h"
#include "textio/textio.h"

namespace {

using textio::detail::access_mode;
using textio::detail::connection;

constexpr std::int32_t unit = 90;
constexpr textio::place at{"reader_test", 1};

// A connection on the test unit over the given bytes, or over a handle.
void connect(std::string_view bytes, access_mode access = access_mode::read) {
  textio::detail::remove_connection(unit);
  auto c = std::make_unique<connection>();
  c->unit = unit;
  c->file_name = "test.txt";
  c->access = access;
  textio::detail::reset_reading_bytes(c->reading, bytes.data(), bytes.size());
  textio::detail::add_connection(std::move(c));
}

void connect_fd(int fd) {
  textio::detail::remove_connection(unit);
  auto c = std::make_unique<connection>();
  c->unit = unit;
  c->file_name = "test.txt";
  c->fd = fd;
  textio::detail::reset_reading(c->reading);
  textio::detail::add_connection(std::move(c));
}

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

std::string hex(std::uint64_t b) {
  char s[24];
  std::snprintf(s, sizeof s, "0x%016llX", static_cast<unsigned long long>(b));
  return s;
}

// What an item holds before the request: it shows that an item kept its value.
constexpr double keep = -777.0;
constexpr std::int32_t keep_int = -777;

struct outcome {
  std::int32_t status;
  std::string reason;
  std::int32_t item;
};

outcome last(std::int32_t status) {
  const auto& f = textio::detail::last_read_failure();
  return {status, f.reason, f.item};
}

std::vector<double> read_doubles(int n, outcome& o) {
  std::vector<double> items(n, keep);
  std::int32_t status = 0;
  textio::begin_read(unit, at, &status);
  for (auto& d : items) textio::read_double(d);
  textio::finish_read();
  o = last(status);
  return items;
}

std::vector<std::int32_t> read_integers(int n, outcome& o) {
  std::vector<std::int32_t> items(n, keep_int);
  std::int32_t status = 0;
  textio::begin_read(unit, at, &status);
  for (auto& v : items) textio::read_integer(v);
  textio::finish_read();
  o = last(status);
  return items;
}

std::vector<std::string> read_texts(int n, outcome& o) {
  std::vector<std::string> items(n, "###");
  std::int32_t status = 0;
  textio::begin_read(unit, at, &status);
  for (auto& t : items) textio::read_text(t.data(), t.size());
  textio::finish_read();
  o = last(status);
  return items;
}

// The second request on the unit: one double, and what it got.
struct next_read {
  std::int32_t status;
  double value;
};
constexpr next_read next_eof{-1, keep};
constexpr next_read next_refused{5001, keep};
constexpr next_read next_value(double v) { return {0, v}; }

void expect_next(const next_read& want, const std::string& label) {
  outcome o;
  auto got = read_doubles(1, o);
  EXPECT_EQ(o.status, want.status) << label << ": status of the next request";
  EXPECT_EQ(hex(bits(got[0])), hex(bits(want.value))) << label << ": next request's value";
}

// ---- Separators and lines ---------------------------------------------------------

TEST(Reader, SeparatorsAndLines) {
  struct row {
    const char* input;
    std::vector<double> want;  // one per item; keep: the item kept its value
    std::int32_t status;
    next_read next;
  };
  const row rows[] = {
      {"1 2 3\n", {1, 2, 3}, 0, next_eof},
      {"1,2;3\n", {1, 2, 3}, 0, next_eof},
      {"  1 ,  2 ;3  \n", {1, 2, 3}, 0, next_eof},
      {"1\t2\t3\n", {1, 2, 3}, 0, next_eof},
      {"1 , , 3\n", {1, keep, 3}, 0, next_eof},
      {",2,3\n", {keep, 2, 3}, 0, next_eof},
      {"1,,3,,\n7\n", {1, keep, 3, keep, 7}, 0, next_eof},
      {"1,5\n9\n", {1}, 0, next_value(9)},
      {"1\n\n\n\n2\n", {1, 2}, 0, next_eof},
      {"1\n  \n\t\n \r\n2\n", {1, 2}, 0, next_eof},
      {"   \n\n1\n", {1}, 0, next_eof},
      {"1,\n2\n", {1, 2}, 0, next_eof},
      {"1\n,2\n", {1, 2}, 0, next_eof},
      {"1\n , \n2\n", {1, 2}, 0, next_eof},
      {"1,\n,2\n", {1, keep, 2}, 0, next_eof},
      {"1\n;2\n", {1, keep, 2}, 0, next_eof},
      {"\n,2\n", {2}, 0, next_eof},
      {";\n5\n", {keep}, 0, next_value(5)},
      {"/\n5\n", {keep, keep}, 0, next_value(5)},
      {"3*7\n9\n", {7, 7, 7, 9}, 0, next_eof},
      {"2*,5\n", {keep, keep, 5}, 0, next_eof},
      {"2* 5\n", {keep, keep, 5}, 0, next_eof},
      {"5*0\n8\n", {0, 0, 0}, 0, next_value(8)},
      {"2*5 6\n", {5, 5, 6}, 0, next_eof},
      {"2*5\n6\n", {5, 5, 6}, 0, next_eof},
      {"1 / 5\n8\n", {1, keep, keep}, 0, next_value(8)},
      {"1/\n8\n", {1, keep, keep}, 0, next_value(8)},
      {"1\n/5\n8\n", {1, 5, keep}, 0, next_value(8)},
      {"1\n/ 5\n8\n", {1, keep, keep}, 0, next_value(8)},
      // A slash first after a line end: the first item is still read behind it.
      {"\n/5 6\n8\n", {5, keep}, 0, next_value(8)},
      // A line that ends with a comma still counts after blank lines in between.
      {"1 ,\n\n,2\n", {1, keep, 2}, 0, next_eof},
      {"1 2 3 4\n9\n", {1, 2}, 0, next_value(9)},
      {"1 2\n3\n4 5\n9\n", {1, 2, 3, 4}, 0, next_value(9)},
      {"1 2,\n3\n", {1, 2}, 0, next_value(3)},
      {"7", {7}, 0, next_eof},
      {"7 ", {7}, 0, next_eof},
      {"7\n", {7}, 0, next_eof},
      {"1\r\n2\r\n8\r\n", {1, 2}, 0, next_value(8)},
      {"1\r2\n", {1, 2}, 0, next_eof},
      {"1\r\n\r\n\r\n2\r\n", {1, 2}, 0, next_eof},
      // A "/" that is the last character of the input: the finish meets the end.
      {"1/", {1, keep}, -1, next_refused},
      {"", {keep}, -1, next_refused},
      {"\n\n  \n", {keep}, -1, next_refused},
      {"1 2\n", {1, 2, keep}, -1, next_refused},
      {"1,", {1, keep}, -1, next_refused},
  };
  for (const auto& r : rows) {
    connect(r.input);
    outcome o;
    auto got = read_doubles(static_cast<int>(r.want.size()), o);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(hex(bits(got[i])), hex(bits(r.want[i]))) << "«" << r.input << "» item " << i + 1;
    EXPECT_EQ(o.status, r.status) << "«" << r.input << "»";
    expect_next(r.next, std::string("«") + r.input + "»");
  }
}

// A request without items passes over one line; on an empty input it meets the end.
TEST(Reader, RequestWithoutItemsPassesOverOneLine) {
  connect("1 2 3\n4\n");
  std::int32_t status = 0;
  textio::begin_read(unit, at, &status);
  textio::finish_read();
  EXPECT_EQ(status, 0);
  expect_next(next_value(4), "after an empty request");

  connect("");
  textio::begin_read(unit, at, &status);
  textio::finish_read();
  EXPECT_EQ(status, -1);
  EXPECT_EQ(textio::detail::last_read_failure().reason, "End of file");
}

// ---- Numbers ------------------------------------------------------------------------

TEST(Reader, DoublesToTheBit) {
  const std::string tie = "1.00000000000000011102230246251565404236316680908203125";  // 1 + 2^-53
  struct row {
    std::string input;
    std::uint64_t want;
  };
  const row rows[] = {
      {"1500", 0x4097700000000000}, {"1.5E3", 0x4097700000000000},
      {"1.5e+3", 0x4097700000000000}, {"1.5D3", 0x4097700000000000},
      {"1.5d3", 0x4097700000000000}, {"1.5q3", 0x4097700000000000},
      {"1.5Q+3", 0x4097700000000000}, {"15e2", 0x4097700000000000},
      {"1.5+3", 0x4097700000000000}, {"+1.5+3", 0x4097700000000000},
      {"15000e-1", 0x4097700000000000}, {"1500.", 0x4097700000000000},
      {"1-3", 0x3F50624DD2F1A9FC},  // 0.001
      {"1.0e-3", 0x3F50624DD2F1A9FC},
      {".5", 0x3FE0000000000000}, {"5.", 0x4014000000000000},
      {"+5", 0x4014000000000000}, {"-.5", 0xBFE0000000000000},
      {"0", 0x0000000000000000}, {"-0", 0x8000000000000000},
      {"-0.0e5", 0x8000000000000000}, {"-0d0", 0x8000000000000000},
      {"0.1", 0x3FB999999999999A},
      {"000123", 0x405EC00000000000},
      {"0000000000.00000000001e11", 0x3FF0000000000000},
      // Beyond the range: an infinity or a zero of the number's sign, no error.
      {"1e400", 0x7FF0000000000000}, {"-1e400", 0xFFF0000000000000},
      {"1e-400", 0x0000000000000000}, {"-1e-400", 0x8000000000000000},
      {"1d400", 0x7FF0000000000000}, {"-1q-400", 0x8000000000000000},
      {"1e99999999999999999999999999", 0x7FF0000000000000},
      {"1e-99999999999999999999999999", 0x0000000000000000},
      {"-1+99999999999999999999999999", 0xFFF0000000000000},
      {"0e99999999999999999999999999", 0x0000000000000000},
      {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
      {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},  // below the midpoint to 2^1024
      {"1.7976931348623159e308", 0x7FF0000000000000},  // above it
      {"0.17976931348623159D309", 0x7FF0000000000000},
      // Subnormals, and the midpoint below the least of them (2^-1075 = 2.4703282292...e-324).
      {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},
      {"4.9e-324", 0x0000000000000001},
      {"2.4703282292062328e-324", 0x0000000000000001},
      {"2.4703282292062327e-324", 0x0000000000000000},
      {"-2.4703282292062327d-324", 0x8000000000000000},
      // Long digit strings, rounded once: 2^53 + 1 is a tie between 2^53 and 2^53 + 2.
      {"9007199254740993", 0x4340000000000000},
      {"9007199254740993.000000000000000000000001", 0x4340000000000001},
      {"9007199254740992.999999999999999999999999", 0x4340000000000000},
      {"+9007199254740993.000000000000000000000001", 0x4340000000000001},
      {"9007199254740993000000000000000000000001d-24", 0x4340000000000001},
      {"9007199254740993000000000000000000000001-24", 0x4340000000000001},
      {tie, 0x3FF0000000000000},  // ties to even
      {tie.substr(0, tie.size() - 1) + "4", 0x3FF0000000000000},
      {tie.substr(0, tie.size() - 1) + "6", 0x3FF0000000000001},
      {tie + std::string(900, '0') + "1", 0x3FF0000000000001},  // cut to 800 digits, sticky
      {tie + std::string(900, '0'), 0x3FF0000000000000},
      {tie + std::string(900, '0') + "1q0", 0x3FF0000000000001},
      {"0." + std::string(200, '0') + "1e201", 0x3FF0000000000000},
      {"1" + std::string(999, '0') + "e-999", 0x3FF0000000000000},
      {"-1" + std::string(999, '0') + "-999", 0xBFF0000000000000},
      // Infinities and NaNs.
      {"inf", 0x7FF0000000000000}, {"+INF", 0x7FF0000000000000},
      {"Infinity", 0x7FF0000000000000}, {"INFINITY", 0x7FF0000000000000},
      {"-infinity", 0xFFF0000000000000}, {"-Inf", 0xFFF0000000000000},
      {"nan", 0x7FF8000000000000}, {"NaN(q1)", 0x7FF8000000000000},
      {"NAN()", 0x7FF8000000000000}, {"+nan", 0x7FF8000000000000},
      {"-NaN", 0xFFF8000000000000}, {"-nan(0x7ff8'\"*)", 0xFFF8000000000000},
  };
  for (const auto& r : rows) {
    for (const char* end : {"\n", "\r\n", "", " 8\n", ",8\n"}) {
      std::string input = r.input + end;
      connect(input);
      outcome o;
      auto got = read_doubles(1, o);
      EXPECT_EQ(o.status, 0) << "«" << input << "»: " << o.reason;
      EXPECT_EQ(hex(bits(got[0])), hex(r.want)) << "«" << input << "»";
    }
  }
}

TEST(Reader, DecimalCommaIsASeparator) {
  connect("1,5\n");
  outcome o;
  auto got = read_doubles(2, o);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[1], 5.0);
}

// Every bad value in item 2 of a request of three: the first item is stored, the rest
// keep their values, and the next request starts where the table says.
TEST(Reader, BadRealNumbers) {
  struct row {
    const char* input;
    const char* reason;
    next_read next;
  };
  const char* bad = "Bad real number in item 2 of list input";
  const char* no_digit = "Error during floating point read";
  const row rows[] = {
      {"7 1.2.3 8\n9\n", bad, next_value(9)},
      {"7 1e 8\n9\n", bad, next_value(9)},
      {"7 1e\n9\n10\n", bad, next_value(9)},  // the line end broke it: no line skipped
      {"7 1e+ 8\n9\n", bad, next_value(9)},
      {"7 1e+\n9\n", bad, next_value(9)},
      {"7 1e5e 8\n9\n", bad, next_value(9)},
      {"7 1e5.5 8\n9\n", bad, next_value(9)},
      {"7 --1 8\n9\n", bad, next_value(9)},
      {"7 + 1 8\n9\n", bad, next_value(9)},
      {"7 +,1 8\n9\n", bad, next_value(9)},
      {"7 +\n9\n", bad, next_value(9)},
      {"7 1x 8\n9\n", bad, next_value(9)},
      {"7 1' 8\n9\n", bad, next_value(9)},
      {"7 e5 8\n9\n", bad, next_value(9)},
      {"7 infinite 8\n9\n", bad, next_value(9)},
      {"7 infx 8\n9\n", bad, next_value(9)},
      {"7 in 8\n9\n", bad, next_value(9)},
      {"7 nanx 8\n9\n", bad, next_value(9)},
      {"7 NaN(a b) 8\n9\n", bad, next_value(9)},
      {"7 NaN(a,b) 8\n9\n", bad, next_value(9)},
      {"7 nan(x)) 8\n9\n", bad, next_value(9)},
      {"7 nan(x\n9\n", bad, next_value(9)},
      {"7 .5*2 8\n9\n", bad, next_value(9)},
      {"7 1.5*2 8\n9\n", bad, next_value(9)},
      {"7 -3*2 8\n9\n", bad, next_value(9)},
      {"7 +*2 8\n9\n", bad, next_value(9)},
      {"7 2*3*4 8\n9\n", bad, next_value(9)},
      {"7 2*x 8\n9\n", bad, next_value(9)},
      {"7 1e5*2 8\n9\n", bad, next_value(9)},
      // The end of the input inside a value.
      {"7 1e", "End of file", next_refused},
      {"7 1e-", "End of file", next_refused},
      {"7 1+", "End of file", next_refused},
      {"7 -", "End of file", next_refused},
      {"7 infin", "End of file", next_refused},
      {"7 na", "End of file", next_refused},
      {"7 nan(abc", "End of file", next_refused},
      {"7 3*", "End of file", next_refused},
      // A mantissa without a digit: the form is whole, the conversion fails after the
      // separator has been taken, as for an integer out of range.
      {"7 . 85\n9\n", no_digit, next_value(5)},
      {"7 +.\n9\n", no_digit, next_value(9)},
      {"7 .E5\n9\n", no_digit, next_value(9)},
      {"7 -.d-3\n9\n", no_digit, next_value(9)},
  };
  for (const auto& r : rows) {
    connect(r.input);
    outcome o;
    auto got = read_doubles(3, o);
    std::string label = std::string("«") + r.input + "»";
    EXPECT_EQ(got[0], 7.0) << label;
    EXPECT_EQ(bits(got[1]), bits(keep)) << label;
    EXPECT_EQ(bits(got[2]), bits(keep)) << label;
    EXPECT_EQ(o.reason, r.reason) << label;
    EXPECT_EQ(o.item, 2) << label;
    EXPECT_EQ(o.status, std::string(r.reason) == "End of file" ? -1 : 5010) << label;
    expect_next(r.next, label);
  }
}

// ---- Integers -----------------------------------------------------------------------

TEST(Reader, Integers) {
  struct row {
    const char* input;
    std::vector<std::int32_t> want;
    const char* reason;  // "" for none
    std::int32_t item;
    next_read next;
  };
  const char* bad1 = "Bad integer for item 1 in list input";
  const char* over1 = "Integer overflow while reading item 1";
  const row rows[] = {
      {"2147483647\n", {2147483647}, "", 0, next_eof},
      {"-2147483648\n", {-2147483647 - 1}, "", 0, next_eof},
      {"007\n", {7}, "", 0, next_eof},
      {"+5\n", {5}, "", 0, next_eof},
      {"-0\n", {0}, "", 0, next_eof},
      {"  42  \n", {42}, "", 0, next_eof},
      {"5 7\n8\n", {5}, "", 0, next_value(8)},
      {"5,abc\n8\n", {5}, "", 0, next_value(8)},
      {"3*5\n8\n", {5}, "", 0, next_value(8)},
      {"3*-4\n", {-4, -4, -4}, "", 0, next_eof},
      {"2*+4 6\n", {4, 4, 6}, "", 0, next_eof},
      {"0000000003*1\n", {1, 1, 1}, "", 0, next_eof},
      {"2*\t9\n", {keep_int, keep_int, 9}, "", 0, next_eof},
      {"00000000000000000000002147483647\n", {2147483647}, "", 0, next_eof},
      // Bad integers: the rest of the line is dropped, unless the line end broke it.
      {"12.5\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"1e3 4\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"abc\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"+\n9\n10\n", {keep_int}, bad1, 1, next_value(9)},
      {"- 5\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"5-\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"0x10\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"--5\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"2*abc\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"2*--5\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"2*3*4\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"-2*3\n9\n", {keep_int}, bad1, 1, next_value(9)},
      {"'5'\n9\n", {keep_int}, bad1, 1, next_value(9)},
      // The CR before the line end belongs to the line that is dropped.
      {"+\r\n9\n", {keep_int}, bad1, 1, next_value(9)},
      // The rest of the input dropped with no condition of its own: the next request
      // meets the end.
      {"abc", {keep_int}, bad1, 1, next_eof},
      {"1 abc\n9\n", {1, keep_int}, "Bad integer for item 2 in list input", 2, next_value(9)},
      // Out of the 32-bit range: the next request goes on behind the separator, and the
      // look-ahead that the separator left is dropped.
      {"2147483648\n9\n", {keep_int}, over1, 1, next_value(9)},
      {"-2147483649\n9\n", {keep_int}, over1, 1, next_value(9)},
      {"99999999999999999999999\n9\n", {keep_int}, over1, 1, next_value(9)},
      {"2147483648 75\n9\n", {keep_int}, over1, 1, next_value(5)},
      {"2147483648,75\n9\n", {keep_int}, over1, 1, next_value(5)},
      {"2147483648 , 75\n9\n", {keep_int}, over1, 1, next_value(5)},
      // A slash leaves no look-ahead behind it; after a comma the line end is the
      // look-ahead, dropped; the end of the input right behind is no condition yet.
      {"2147483648/75\n9\n", {keep_int}, over1, 1, next_value(75)},
      {"2147483648,  \n9\n", {keep_int}, over1, 1, next_value(9)},
      {"2147483648", {keep_int}, over1, 1, next_eof},
      {"1 2147483648\n9\n", {1, keep_int}, "Integer overflow while reading item 2", 2,
       next_value(9)},
      // The end of the input where a value or the rest of one is due.
      {"+", {keep_int}, "End of file", 1, next_refused},
      {"-", {keep_int}, "End of file", 1, next_refused},
      {"5*", {keep_int}, "End of file", 1, next_refused},
      {"5*-", {keep_int}, "End of file", 1, next_refused},
      {"1 2", {1, 2, keep_int}, "End of file", 3, next_refused},
  };
  for (const auto& r : rows) {
    connect(r.input);
    outcome o;
    auto got = read_integers(static_cast<int>(r.want.size()), o);
    std::string label = std::string("«") + r.input + "»";
    EXPECT_EQ(got, r.want) << label;
    EXPECT_EQ(o.reason, r.reason) << label;
    std::int32_t status = *r.reason == 0 ? 0 : std::string(r.reason) == "End of file" ? -1 : 5010;
    EXPECT_EQ(o.status, status) << label;
    if (status != 0) {
      EXPECT_EQ(o.item, r.item) << label;
    }
    expect_next(r.next, label);
  }
}

// ---- Repeat counts ------------------------------------------------------------------

TEST(Reader, RepeatCounts) {
  struct row {
    const char* input;
    int items;
    const char* reason;  // "" for none
    std::int32_t item;
    next_read next;
  };
  const row rows[] = {
      {"200000000*1\n8\n", 3, "", 0, next_value(8)},
      {"1*1\n", 1, "", 0, next_eof},
      // Found when the "*" has been taken: the next request goes on right behind it.
      {"200000001*1 3\n", 1, "Repeat count overflow in item 1 of list input", 1, next_value(1)},
      {"99999999999999999999*1\n", 1, "Repeat count overflow in item 1 of list input", 1,
       next_value(1)},
      {"0*1 3\n", 1, "Zero repeat count in item 1 of list input", 1, next_value(1)},
      {"00*5\n", 1, "Zero repeat count in item 1 of list input", 1, next_value(5)},
      {"4 0*5\n", 2, "Zero repeat count in item 2 of list input", 2, next_value(5)},
      {"0*\n9\n", 1, "Zero repeat count in item 1 of list input", 1, next_value(9)},
  };
  for (const auto& r : rows) {
    std::string label = std::string("«") + r.input + "»";
    // The same rules for each kind of item.
    for (int kind = 0; kind < 3; ++kind) {
      connect(r.input);
      outcome o;
      if (kind == 0) {
        auto got = read_integers(r.items, o);
        if (!*r.reason) {
          EXPECT_EQ(got, std::vector<std::int32_t>(r.items, 1)) << label;
        }
      } else if (kind == 1) {
        auto got = read_doubles(r.items, o);
        if (!*r.reason) {
          EXPECT_EQ(got, std::vector<double>(r.items, 1.0)) << label;
        }
      } else {
        auto got = read_texts(r.items, o);
        if (!*r.reason) {
          EXPECT_EQ(got, std::vector<std::string>(r.items, "1  ")) << label;
        }
      }
      EXPECT_EQ(o.reason, r.reason) << label << " kind " << kind;
      EXPECT_EQ(o.status, *r.reason ? 5010 : 0) << label << " kind " << kind;
      if (*r.reason) {
        EXPECT_EQ(o.item, r.item) << label << " kind " << kind;
      }
      expect_next(r.next, label);
    }
  }
}

// Copies are served from the kept value: a request of many items takes them all from
// one count, and the item counter counts them.
TEST(Reader, RepeatedValueFillsManyItemsAndCountsThem) {
  connect("100000*2.5 1\n");
  outcome o;
  auto got = read_doubles(100001, o);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(got.front(), 2.5);
  EXPECT_EQ(got[99999], 2.5);
  EXPECT_EQ(got.back(), 1.0);

  connect("1,,2*3 x\n");
  got = read_doubles(6, o);
  EXPECT_EQ(o.reason, "Bad real number in item 5 of list input");
  EXPECT_EQ(got, (std::vector<double>{1, keep, 3, 3, keep, keep}));

  connect("2*-inf\n");
  got = read_doubles(2, o);
  EXPECT_EQ(bits(got[0]), 0xFFF0000000000000u);
  EXPECT_EQ(bits(got[1]), 0xFFF0000000000000u);
}

// ---- Texts --------------------------------------------------------------------------

TEST(Reader, TextsOfLengthThree) {
  struct row {
    std::string input;
    std::vector<std::string> want;  // "###": the item kept its value
    const char* reason;
  };
  const row rows[] = {
      {"y\n", {"y  "}, ""},
      {"   y   \n", {"y  "}, ""},
      {"yes\n", {"yes"}, ""},
      {"yesterday\n", {"yes"}, ""},
      {"y,n\n", {"y  "}, ""},
      {"y n\n", {"y  "}, ""},
      {"y;n\n", {"y  "}, ""},
      {"y/n\n", {"y  "}, ""},
      {"y\r\n", {"y  "}, ""},
      {"y", {"y  "}, ""},
      {"3*y\n", {"y  "}, ""},
      {"2*no\n", {"no ", "no "}, ""},
      {"2*'a b' c\n", {"a b", "a b", "c  "}, ""},
      {"'y'\n", {"y  "}, ""},
      {"\"y\"\n", {"y  "}, ""},
      {"'it''s'\n", {"it'"}, ""},
      {"\"a\"\"b\"\n", {"a\"b"}, ""},
      {"'a\"b'\n", {"a\"b"}, ""},
      {"\"a'b\"\n", {"a'b"}, ""},
      {"'a b'\n", {"a b"}, ""},
      {"'a,/'\n", {"a,/"}, ""},
      {"''\n", {"   "}, ""},
      {"\"\"\n", {"   "}, ""},
      {"'a\nb'\n", {"ab "}, ""},
      {"'a\r\nb'\n", {"ab "}, ""},
      {"'a\rb'\n", {"ab "}, ""},
      {"'abc", {"abc"}, ""},
      {"12\n", {"12 "}, ""},
      {"12ab\n", {"12a"}, ""},
      {"1'2\n", {"1'2"}, ""},
      {"a'b\n", {"a'b"}, ""},
      {"3*5\n", {"5  "}, ""},
      {"\xD0\xB4\xD0\xB0\n", {"\xD0\xB4\xD0"}, ""},  // a two-letter word cut in its second letter
      {"\x8D\n", {"\x8D  "}, ""},
      {",\n", {"###"}, ""},
      {"/\n", {"###"}, ""},
      {"2* \n", {"###"}, ""},
      {"'y'x\n", {"###"}, "Invalid string input in item 1"},
      {"a 'y'x\n", {"a  ", "###"}, "Invalid string input in item 2"},
      {"0*y\n", {"###"}, "Zero repeat count in item 1 of list input"},
      {"", {"###"}, "End of file"},
      {"3*", {"###"}, "End of file"},
  };
  for (const auto& r : rows) {
    connect(r.input);
    outcome o;
    auto got = read_texts(static_cast<int>(r.want.size()), o);
    EXPECT_EQ(got, r.want) << "«" << r.input << "»";
    EXPECT_EQ(o.reason, r.reason) << "«" << r.input << "»";
  }
}

// After a character right behind a closing quote nothing is skipped: the next request
// goes on right after it.
TEST(Reader, InvalidStringLeavesTheLine) {
  connect("'y'x 5\n6\n");
  outcome o;
  auto got = read_texts(1, o);
  EXPECT_EQ(o.status, 5010);
  EXPECT_EQ(o.item, 1);
  got = read_texts(1, o);
  EXPECT_EQ(got[0], "5  ");
}

TEST(Reader, TextComparisonPadsWithBlanks) {
  EXPECT_TRUE(textio::texts_equal("Y", "Y  "));
  EXPECT_TRUE(textio::texts_equal("y  ", "y"));
  EXPECT_TRUE(textio::texts_equal("", "   "));
  EXPECT_TRUE(textio::texts_equal("\x8D", "\x8D  "));
  EXPECT_FALSE(textio::texts_equal("Y", "Yes"));
  EXPECT_FALSE(textio::texts_equal("y", "Y  "));
  EXPECT_FALSE(textio::texts_equal("Y", " Y "));
  EXPECT_FALSE(textio::texts_equal("Y", "Y\t "));
}

// ---- The end of the input, refusals, and the status -------------------------------

TEST(Reader, EndedMarkRefusesEveryLaterRequestUntilTheUnitIsReset) {
  connect("5");
  outcome o;
  auto got = read_integers(1, o);
  EXPECT_EQ(got[0], 5);
  EXPECT_EQ(o.status, 0);
  got = read_integers(1, o);
  EXPECT_EQ(o.status, -1);
  EXPECT_EQ(o.reason, "End of file");
  EXPECT_EQ(o.item, 1);
  for (int i = 0; i < 2; ++i) {
    got = read_integers(1, o);
    EXPECT_EQ(o.status, 5001);
    EXPECT_EQ(got[0], keep_int);
  }
  // A fresh open starts without the mark.
  connect("6\n");
  got = read_integers(1, o);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(got[0], 6);
}

TEST(Reader, WriteOnlyConnectionIsRefused) {
  connect("1 2\n", access_mode::write);
  for (int i = 0; i < 2; ++i) {
    outcome o;
    auto got = read_doubles(2, o);
    EXPECT_EQ(o.status, 5007);
    EXPECT_EQ(o.reason, "Cannot read from file opened for WRITE");
    EXPECT_EQ(got, (std::vector<double>{keep, keep}));
  }
}

TEST(Reader, SuccessLeavesTheStatusAlone) {
  connect("1\n");
  std::int32_t status = 42;
  double d = 0;
  textio::begin_read(unit, at, &status);
  textio::read_double(d);
  textio::finish_read();
  EXPECT_EQ(status, 42);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(textio::detail::last_read_failure().status, 0);
  EXPECT_EQ(textio::detail::last_read_failure().reason, "");
}

// Only the first failure counts; the items after it keep their values and the finish
// takes nothing.
TEST(Reader, OnlyTheFirstFailureCounts) {
  connect("abc 5\n6\n");
  outcome o;
  auto got = read_integers(2, o);
  EXPECT_EQ(got, (std::vector<std::int32_t>{keep_int, keep_int}));
  EXPECT_EQ(o.reason, "Bad integer for item 1 in list input");
  expect_next(next_value(6), "after a bad integer");
}

// The integer prompt must know when a request that succeeds gave it no value.
TEST(Reader, ValuesStoredCountsOnlyItemsThatGotAValue) {
  struct row {
    const char* input;
    int items;
    std::int32_t stored;
  };
  const row rows[] = {
      {"5\n", 1, 1},     {",\n", 1, 0},        {"/\n", 1, 0},   {"2* \n", 1, 0},
      {"3*4\n", 2, 2},   {"1,,3\n", 3, 2},     {"1/\n", 3, 1},  {"1 x\n", 2, 1},
      {"", 1, 0},
  };
  for (const auto& r : rows) {
    connect(r.input);
    outcome o;
    read_integers(r.items, o);
    EXPECT_EQ(textio::values_stored(), r.stored) << "«" << r.input << "»";
  }
}

// ---- Real handles: buffer boundaries, long tokens and lines -------------------------

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/reader_test_XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
    EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd_, 0, SEEK_SET);
  }
  ~TempFile() {
    textio::detail::remove_connection(unit);
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

// Values placed across the boundary of the 8192-byte buffer, at every offset around it,
// so that a token, a put-back character and a line end each fall on both sides.
TEST(Reader, ValuesAcrossTheBufferBoundary) {
  for (std::size_t pad = 8170; pad <= 8195; ++pad) {
    std::string bytes(pad, ' ');
    bytes += "12.5 -3,'ab'\r\n7\n";
    TempFile f(bytes);
    connect_fd(f.fd());
    outcome o;
    auto got = read_doubles(2, o);
    EXPECT_EQ(got, (std::vector<double>{12.5, -3.0})) << pad;
    EXPECT_EQ(o.status, 0);
    expect_next(next_value(7), "pad " + std::to_string(pad));
  }
  for (std::size_t pad = 8180; pad <= 8195; ++pad) {
    std::string bytes(pad, '\n');
    bytes += "2147483647 'it''s' 3\n";
    TempFile f(bytes);
    connect_fd(f.fd());
    outcome o;
    auto ints = read_integers(1, o);
    EXPECT_EQ(ints[0], 2147483647) << pad;
  }
}

TEST(Reader, TokensAndLinesLongerThanTheBuffer) {
  // A number of 30001 digits spread over four buffers, then a line of 50000 values.
  std::string bytes = "0." + std::string(30000, '0') + "1e30001\n";
  for (int i = 0; i < 50000; ++i) bytes += i % 2 ? "2, " : "1 ";
  bytes += "\n9\n";
  TempFile f(bytes);
  connect_fd(f.fd());
  outcome o;
  auto got = read_doubles(1, o);
  EXPECT_EQ(got[0], 1.0);
  got = read_doubles(49999, o);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[49997], 2.0);
  EXPECT_EQ(got[49998], 1.0);
  expect_next(next_value(9), "after the long line");
}

// The exact decimal expansion of k * 2^e, with a point when e < 0, worked out digit by
// digit: the hard cases below are the midpoints between neighbouring doubles, written
// out in full, and their values come from here, not from any conversion.
std::string exact_decimal(std::uint64_t k, int e) {
  std::vector<int> d;  // least significant digit first
  for (; k > 0; k /= 10) d.push_back(static_cast<int>(k % 10));
  auto times = [&d](int f) {
    int carry = 0;
    for (int& x : d) {
      const int v = x * f + carry;
      x = v % 10;
      carry = v / 10;
    }
    for (; carry > 0; carry /= 10) d.push_back(carry % 10);
  };
  for (int i = 0; i < e; ++i) times(2);
  for (int i = 0; i < -e; ++i) times(5);  // k * 2^e = k * 5^-e / 10^-e
  const std::size_t frac = e < 0 ? static_cast<std::size_t>(-e) : 0;
  while (d.size() <= frac) d.push_back(0);
  std::string s;
  for (std::size_t i = d.size(); i-- > 0;) {
    s += static_cast<char>('0' + d[i]);
    if (i == frac && frac > 0) s += '.';
  }
  return s;
}

// A number just below the given one (whose last digit is not 0), by any amount
// however small: its last digit lowered, then a long run of nines.
std::string just_below(std::string s, std::size_t nines) {
  EXPECT_NE(s.back(), '0');
  --s.back();
  if (s.find('.') == std::string::npos) s += '.';
  return s + std::string(nines, '9');
}

// Numbers of millions of digits, each read from a file in hundreds of buffers: the
// value is rounded exactly as its whole digit string says, the position of its point
// counts to the last digit, and the exponent too may be that long. Reading goes on
// behind the number.
TEST(Reader, NumbersOfMillionsOfDigitsRoundExactly) {
  const std::size_t N = std::size_t{1} << 21;  // 256 buffers
  const std::string zeros(N, '0');
  const std::string n = std::to_string(N);
  const std::string tie = exact_decimal((std::uint64_t{1} << 53) + 1, -53);  // 1 + 2^-53
  const std::string least_half = exact_decimal(1, -1075);      // between 0 and the least subnormal
  const std::string subnormal_tie = exact_decimal(3, -1075);   // between 1 and 2 least subnormals
  const std::string normal_edge = exact_decimal((std::uint64_t{1} << 53) - 1, -1075);  // largest subnormal | 2^-1022
  const std::string top = exact_decimal((std::uint64_t{1} << 54) - 1, 970);  // largest double | 2^1024
  // 0.d1 d2 ... times 10^-323: least_half with its zeros moved into the exponent.
  const std::string least_half_digits = least_half.substr(least_half.find_first_not_of("0."));
  struct row {
    const char* name;
    std::string input;
    std::uint64_t want;
  };
  const row rows[] = {
      {"a one and zeros is beyond the largest double", "1" + zeros, 0x7FF0000000000000},
      {"... and negative", "-1" + zeros, 0xFFF0000000000000},
      {"the integer digits all count", "-1" + zeros + "e-" + n, 0xBFF0000000000000},
      {"the zeros after the point all count", "0." + zeros + "25e" + n, 0x3FD0000000000000},
      {"... with the exponent letter D", "0." + zeros + "25D+" + n, 0x3FD0000000000000},
      {"... with a sign alone", "+0." + zeros + "25+" + n, 0x3FD0000000000000},
      {"leading zeros before the point", zeros + "1.5", 0x3FF8000000000000},
      {"far below the least subnormal", "0." + zeros + "25", 0x0000000000000000},
      {"... and negative", "-0." + zeros + "25", 0x8000000000000000},
      {"negative zero of many zeros", "-" + zeros + "." + zeros + "e999", 0x8000000000000000},
      {"an exponent of many digits", "1e" + zeros + "5", 0x40F86A0000000000},
      {"... negative", "1e-" + zeros + "1", 0x3FB999999999999A},
      {"... too large", "1e" + std::string(N, '9'), 0x7FF0000000000000},
      {"... too small", "-1e-" + std::string(N, '9'), 0x8000000000000000},
      // Ties go to the even neighbour; a nonzero digit however far behind makes the
      // number lie above the tie, and nines however many below it.
      {"1 + 2^-53, a tie", tie + zeros, 0x3FF0000000000000},
      {"... with a far nonzero digit", tie + zeros + "1", 0x3FF0000000000001},
      {"... with a far nonzero digit and more zeros", tie + zeros + "1" + zeros, 0x3FF0000000000001},
      {"... just below", just_below(tie, N), 0x3FF0000000000000},
      {"... a tie behind many leading zeros", "0." + zeros + tie.substr(0, 1) + tie.substr(2) + "e" + std::to_string(N + 1),
       0x3FF0000000000000},
      {"... above it behind many leading zeros",
       "0." + zeros + tie.substr(0, 1) + tie.substr(2) + zeros + "3e" + std::to_string(N + 1), 0x3FF0000000000001},
      {"half the least subnormal, a tie", least_half + zeros, 0x0000000000000000},
      {"... with a far nonzero digit", least_half + zeros + "1", 0x0000000000000001},
      {"... negative", "-" + least_half + zeros + "1", 0x8000000000000001},
      {"... behind many leading zeros", "0." + zeros + least_half_digits + zeros + "1e" + std::to_string(N - 323),
       0x0000000000000001},
      {"1.5 least subnormals, a tie", subnormal_tie + zeros, 0x0000000000000002},
      {"... just below", just_below(subnormal_tie, N), 0x0000000000000001},
      {"largest subnormal | least normal, a tie", normal_edge + zeros, 0x0010000000000000},
      {"... just below", just_below(normal_edge, N), 0x000FFFFFFFFFFFFF},
      {"largest double | 2^1024, a tie", top + "." + zeros, 0x7FF0000000000000},
      {"... just below", just_below(top, N), 0x7FEFFFFFFFFFFFFF},
      {"... negative, just below", "-" + just_below(top, N), 0xFFEFFFFFFFFFFFFF},
      {"NaN with a long text", "nan(" + std::string(N, 'x') + ")", 0x7FF8000000000000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_GT(r.input.size(), N);
    TempFile f(r.input + "\n7\n");
    connect_fd(f.fd());
    outcome o;
    auto got = read_doubles(1, o);
    EXPECT_EQ(o.status, 0) << o.reason;
    EXPECT_EQ(hex(bits(got[0])), hex(r.want));
    expect_next(next_value(7), r.name);
  }
}

// A repeat count before a long number, and the number read at the end of the input.
TEST(Reader, LongNumberAfterARepeatCountAndAtTheEnd) {
  const std::string zeros(std::size_t{1} << 20, '0');
  TempFile f("3*0." + zeros + "5e" + std::to_string(zeros.size() + 1) + " 9\n-" + zeros + "2.5");
  connect_fd(f.fd());
  outcome o;
  auto got = read_doubles(4, o);
  EXPECT_EQ(got, (std::vector<double>{5.0, 5.0, 5.0, 9.0}));
  got = read_doubles(1, o);
  EXPECT_EQ(o.status, 0) << o.reason;
  EXPECT_EQ(hex(bits(got[0])), hex(bits(-2.5)));
  expect_next(next_eof, "after the last number");
}

// The rest of a line dropped after a bad value is passed over, not gathered.
TEST(Reader, LongLineAfterABadValueIsPassedOver) {
  std::string bytes = "1x" + std::string(100000, 'y') + "\n5\n";
  TempFile f(bytes);
  connect_fd(f.fd());
  outcome o;
  read_doubles(1, o);
  EXPECT_EQ(o.reason, "Bad real number in item 1 of list input");
  EXPECT_EQ(textio::detail::find_connection(unit)->reading.in.buffer.size(), 8192u);
  expect_next(next_value(5), "after the long bad line");
}

#ifndef _WIN32
// Memory stays with the buffer however long a number is: a child reads a number of
// 64 MB from a pipe (fed as it reads, so that neither side ever holds it), and its peak
// resident memory grows by far less than that while it does.
TEST(Reader, MemoryStaysBoundedWhateverTheLengthOfANumber) {
  const std::size_t length = std::size_t{64} << 20;
  int data[2], result[2];
  ASSERT_EQ(pipe(data), 0);
  ASSERT_EQ(pipe(result), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(data[1]);
    close(result[0]);
    connect_fd(data[0]);
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    outcome o;
    const auto got = read_doubles(1, o);
    getrusage(RUSAGE_SELF, &after);
    const long report[3] = {static_cast<long>(o.status), static_cast<long>(bits(got[0]) >> 32),
                            after.ru_maxrss - before.ru_maxrss};  // KiB
    _exit(write(result[1], report, sizeof report) == sizeof report ? 0 : 1);
  }
  close(data[0]);
  close(result[1]);
  // A one and then zeros: beyond the largest double.
  std::string block(1 << 16, '0');
  block[0] = '1';
  bool fed = true;
  for (std::size_t done = 0; done < length && fed; done += block.size()) {
    fed = write(data[1], block.data(), block.size()) == static_cast<ssize_t>(block.size());
    block[0] = '0';
  }
  EXPECT_TRUE(fed);
  EXPECT_EQ(write(data[1], "\n", 1), 1);
  close(data[1]);
  long report[3] = {-1, 0, 0};
  EXPECT_EQ(read(result[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  close(result[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report[0], 0) << "status of the read";
  EXPECT_EQ(report[1], 0x7FF00000) << "the high half of the value";
  EXPECT_LT(report[2], 8 * 1024) << "KiB of growth of the peak resident memory";
}
#endif

// A pipe is read as the system delivers it, without the file buffer.
TEST(Reader, PipeInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string bytes = "1 2\n3*4\n";
  ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(p[1]);
  connect_fd(p[0]);
  outcome o;
  auto got = read_integers(4, o);
  EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 4, 4}));
  got = read_integers(1, o);
  EXPECT_EQ(o.status, -1);
  textio::detail::remove_connection(unit);
  close(p[0]);
}


// ---- Without a status the program ends ----------------------------------------------

TEST(ReaderDeathTest, RequestWithoutStatusEndsTheProgram) {
  struct row {
    const char* input;
    access_mode access;
    const char* reason;
  };
  const row rows[] = {
      {"1 2\n", access_mode::read, "End of file"},
      {"1 2x 3\n", access_mode::read, "Bad real number in item 2 of list input"},
      {"1 2\n", access_mode::write, "Cannot read from file opened for WRITE"},
  };
  for (const auto& r : rows) {
    connect(r.input, r.access);
    EXPECT_EXIT(
        {
          double d[3];
          textio::begin_read(unit, {"lineq_cp866", 215}, nullptr);
          for (double& x : d) textio::read_double(x);
          textio::finish_read();
          std::exit(0);
        },
        testing::ExitedWithCode(2),
        std::string("^At line 215 of file lineq_cp866 \\(unit = 90, file = 'test.txt'\\)\n"
                    "Runtime error: ") +
            r.reason + "\n")
        << r.reason;
  }
}

// The console's end of input reaches the report through the same path: the text of a
// yes/no answer at the end of the input.
TEST(ReaderDeathTest, TextAtTheEndOfTheInput) {
  connect("\n  \n");
  auto yes_no = [] {
    char answer[3];
    std::memset(answer, ' ', sizeof answer);
    textio::begin_read(unit, {"lineq_utf8", 200}, nullptr);
    textio::read_text(answer, sizeof answer);
    textio::finish_read();
  };
  EXPECT_EXIT(
      {
        yes_no();
        std::exit(0);
      },
      testing::ExitedWithCode(2),
      "^At line 200 of file lineq_utf8 \\(unit = 90, file = 'test.txt'\\)\n"
      "Runtime error: End of file\n");
}

}  // namespace

// The run of a real system: allocate the arrays, read data_a.txt and data_b.txt, echo
// the coefficients when asked, solve with asg1d, print the roots, free the arrays.
// Every failure ends the program at once through the fatal error report; nothing is
// retried and nothing is freed first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/driver.h"
#include "driver/run_support.h"
#include "driver/texts.h"
#include "solver/sub.h"
#include "textio/textio.h"

namespace driver {
namespace {

using run::at;

// "<label><k in 3 columns><equals><value>"
void value_line(std::int32_t line, std::string_view format, std::string_view label,
                std::int32_t k, std::string_view equals, double value) {
  textio::begin_formatted(at(line), format);
  textio::write_text(label);
  textio::write_integer(k);
  textio::write_text(equals);
  textio::write_double(value);
  textio::finish_write();
}

constexpr std::string_view echo_format = "(a, i3, a, 1p, e12.3)";
constexpr std::string_view root_format = "(a, i3, a, 1p, e18.9)";

}  // namespace

void real_run(std::int32_t n, bool echo_flag) {
  // Every extent is n for n >= 1 and 0 otherwise; the loops over 1..n make no pass then.
  const std::uint64_t m = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  const std::size_t extent = static_cast<std::size_t>(m);
  // Element (i, j), both from 1, of the matrix stored column after column.
  auto a_at = [extent](std::int32_t i, std::int32_t j) {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * extent;
  };

  // Each byte count is worked out just before its own heap request; only a's can
  // overflow, and it comes first.
  double* a = run::allocate<double>(run::byte_count(8, m, m), 211);
  double* b = run::allocate<double>(run::byte_count(8, m, 1), 211);
  double* root = run::allocate<double>(run::byte_count(8, m, 1), 211);
  std::int32_t* s = run::allocate<std::int32_t>(run::byte_count(4, m, 1), 211);

  // A value that a read leaves unset (a null value, the items after a "/") keeps this
  // zero.
  for (std::size_t k = 0; k < extent * extent; ++k) a[k] = 0.0;
  for (std::size_t k = 0; k < extent; ++k) b[k] = 0.0;
  for (std::size_t k = 0; k < extent; ++k) root[k] = 0.0;
  for (std::size_t k = 0; k < extent; ++k) s[k] = 0;

  // data_a.txt: one read request per equation, taking row i; the row may spread over
  // several lines, and the rest of its last line is dropped.
  textio::open_data_file(run::unit_a, texts.data_a, at(213));
  for (std::int32_t i = 1; i <= n; ++i) {
    textio::begin_read(run::unit_a, at(215), nullptr);
    for (std::int32_t j = 1; j <= n; ++j) textio::read_double(a[a_at(i, j)]);
    textio::finish_read();
  }
  textio::close_unit(run::unit_a, at(217));

  // data_b.txt: one read request per equation, so b(i) is the first number of its line.
  textio::open_data_file(run::unit_b, texts.data_b, at(219));
  for (std::int32_t i = 1; i <= n; ++i) {
    textio::begin_read(run::unit_b, at(221), nullptr);
    textio::read_double(b[i - 1]);
    textio::finish_read();
  }
  textio::close_unit(run::unit_b, at(223));

  if (echo_flag) {
    run::empty_line(226);
    for (std::int32_t i = 1; i <= n; ++i) {
      run::empty_line(228);
      run::equation_heading(229, i);
      for (std::int32_t j = 1; j <= n; ++j)
        value_line(231, echo_format, texts.coef_label, j, texts.equals, a[a_at(i, j)]);
    }
    run::empty_line(235);
    run::plain_line(236, texts.rhs_heading);
    for (std::int32_t i = 1; i <= n; ++i)
      value_line(238, echo_format, texts.rhs_label, i, texts.equals, b[i - 1]);
  }

  const std::int32_t factorise = 1;
  sub::asg1d(a, b, root, s, n, factorise);

  run::empty_line(245);
  run::plain_line(246, texts.roots_heading);
  run::plain_line(247, texts.real_dashes);
  for (std::int32_t i = 1; i <= n; ++i)
    value_line(249, root_format, texts.root_open, i, texts.root_close, root[i - 1]);

  std::free(a);
  std::free(b);
  std::free(root);
  std::free(s);
}

}  // namespace driver

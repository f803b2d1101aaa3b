// The run of a complex system. The data files hold each complex number as two numbers,
// real part first: they are read into the staging arrays a1 and b1, from which the
// complex matrix ax and right-hand side bx are built, part for part unchanged. Then
// echo when asked, solve with asg1c, print the roots, free the arrays. Every failure
// ends the program at once through the fatal error report.
#include <complex>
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
using complex = std::complex<double>;

// "<label><k in 3 columns><equals><real part><imaginary part> j"
void value_line(std::int32_t line, std::string_view format, std::string_view label,
                std::int32_t k, std::string_view equals, complex value) {
  textio::begin_formatted(at(line), format);
  textio::write_text(label);
  textio::write_integer(k);
  textio::write_text(equals);
  textio::write_complex(value.real(), value.imag());
  textio::finish_write();
}

constexpr std::string_view echo_format = "(a, i3, a, 1p, 2e12.3, \" j\")";
constexpr std::string_view root_format = "(a, i3, a, 1p, 2e18.9 \" j\")";

}  // namespace

void complex_run(std::int32_t n, bool echo_flag) {
  // Every extent is n (or 2n) for n >= 1 and 0 otherwise.
  const std::uint64_t m = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  const std::size_t extent = static_cast<std::size_t>(m);
  // Element (i, j), both from 1, of ax, stored column after column.
  auto ax_at = [extent](std::int32_t i, std::int32_t j) {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * extent;
  };
  // Number k, from 1, of row i of a1; a row holds the 2n numbers of one equation.
  auto a1_at = [extent](std::int32_t i, std::int32_t k) {
    return static_cast<std::size_t>(i - 1) * 2 * extent + static_cast<std::size_t>(k - 1);
  };

  // Each byte count is worked out just before its own heap request; only the 16 n n
  // of ax and a1 can overflow, and ax comes first.
  complex* ax = run::allocate<complex>(run::byte_count(16, m, m), 260);
  complex* bx = run::allocate<complex>(run::byte_count(16, m, 1), 260);
  complex* rootx = run::allocate<complex>(run::byte_count(16, m, 1), 260);
  std::int32_t* s = run::allocate<std::int32_t>(run::byte_count(4, m, 1), 260);
  double* a1 = run::allocate<double>(run::byte_count(16, m, m), 260);
  double* b1 = run::allocate<double>(run::byte_count(16, m, 1), 260);

  // The numbers of one equation. Only now is 2n sure to fit: the byte count of ax has
  // just ruled out every n from 2^30 on.
  const std::int32_t parts = n > 0 ? 2 * n : 0;

  // A value that a read leaves unset (a null value, the items after a "/") keeps this
  // zero.
  for (std::size_t k = 0; k < extent * extent; ++k) ax[k] = complex(0.0, 0.0);
  for (std::size_t k = 0; k < extent; ++k) bx[k] = complex(0.0, 0.0);
  for (std::size_t k = 0; k < extent; ++k) rootx[k] = complex(0.0, 0.0);
  for (std::size_t k = 0; k < extent; ++k) s[k] = 0;
  for (std::size_t k = 0; k < 2 * extent * extent; ++k) a1[k] = 0.0;
  for (std::size_t k = 0; k < 2 * extent; ++k) b1[k] = 0.0;

  // data_a.txt: one read request of 2n numbers per equation.
  textio::open_data_file(run::unit_a, texts.data_a, at(262));
  for (std::int32_t i = 1; i <= n; ++i) {
    textio::begin_read(run::unit_a, at(264), nullptr);
    for (std::int32_t k = 1; k <= parts; ++k) textio::read_double(a1[a1_at(i, k)]);
    textio::finish_read();
  }
  textio::close_unit(run::unit_a, at(266));

  // data_b.txt: a single request for all 2n numbers, in any layout over the lines. It
  // is made also for n <= 0, when it takes no value but still passes over a line.
  textio::open_data_file(run::unit_b, texts.data_b, at(268));
  textio::begin_read(run::unit_b, at(269), nullptr);
  for (std::int32_t k = 1; k <= parts; ++k) textio::read_double(b1[k - 1]);
  textio::finish_read();
  textio::close_unit(run::unit_b, at(270));

  for (std::int32_t i = 1; i <= n; ++i)
    for (std::int32_t j = 1; j <= n; ++j)
      ax[ax_at(i, j)] = complex(a1[a1_at(i, 2 * j - 1)], a1[a1_at(i, 2 * j)]);
  for (std::int32_t i = 1; i <= n; ++i) bx[i - 1] = complex(b1[2 * i - 2], b1[2 * i - 1]);

  if (echo_flag) {
    run::empty_line(283);
    for (std::int32_t i = 1; i <= n; ++i) {
      run::empty_line(285);
      run::equation_heading(286, i);
      for (std::int32_t j = 1; j <= n; ++j)
        value_line(288, echo_format, texts.coef_label, j, texts.equals, ax[ax_at(i, j)]);
    }
    run::empty_line(292);
    run::plain_line(293, texts.rhs_heading);
    for (std::int32_t i = 1; i <= n; ++i)
      value_line(295, echo_format, texts.rhs_label, i, texts.equals, bx[i - 1]);
  }

  const std::int32_t factorise = 1;
  sub::asg1c(ax, bx, rootx, s, n, factorise);

  run::empty_line(302);
  run::plain_line(303, texts.roots_heading);
  run::plain_line(304, texts.complex_dashes);
  for (std::int32_t i = 1; i <= n; ++i)
    value_line(307, root_format, texts.root_open, i, texts.root_close, rootx[i - 1]);

  std::free(ax);
  std::free(bx);
  std::free(rootx);
  std::free(s);
  std::free(a1);
  std::free(b1);
}

}  // namespace driver

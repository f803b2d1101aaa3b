// The real and complex solvers: the exact factors, pivots and roots of hand-checked
// systems (every intermediate value of the worked systems is exact, and the others are
// chosen for the sign of a zero, a tie, a NaN or an infinity), what a call may and may
// not touch, and the agreement of solve-only calls with factorising ones.
//
// Results are compared bit for bit; where only "a NaN" is wanted, any NaN passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solver/complex_arith.h"
#include "solver/sub.h"

namespace {

using C = std::complex<double>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The smallest value serves both as a mode and as an order n; it has no positive counterpart, so
// code that negated n or took its absolute value would overflow here.
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();

// What the caller leaves in piv and x before a call: piv(n) must keep it, and nothing
// in x may show through.
constexpr std::int32_t piv_sentinel = 0x5eed1234;
constexpr double x_sentinel = -7.25e300;

// Every value of the factorise flag that a test tries where the flag must not matter,
// and the values other than 1, which all mean "solve only".
constexpr std::int32_t any_mode[] = {1, 0, -1, 2, int_min, int_max};
constexpr std::int32_t solve_only_mode[] = {0, -1, 2, int_min, int_max};

// The 17 significant digits tell any two finite doubles apart, and the hexadecimal bits show what
// the decimal text can hide, such as the payload of a NaN.
std::string show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [%016llx]", v,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}
std::string show(C v) { return "(" + show(v.real()) + ", " + show(v.imag()) + ")"; }

// +0 and -0 differ here although == calls them equal. A NaN in got fails against a wanted number,
// because no number has the bits of a NaN.
bool same(double want, double got) {
  return std::isnan(want) ? std::isnan(got)
                          : std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(got);
}
// Each part is judged alone, so a wanted (NaN, NaN) needs a NaN in both parts; a single NaN beside
// a number fails.
bool same(C want, C got) { return same(want.real(), got.real()) && same(want.imag(), got.imag()); }

// The parameter list is the one EXPECT_PRED_FORMAT2 calls: both expression texts, then both
// values. T is deduced from both values, so they must have the same type; an integer literal
// against a double does not compile.
template <class T>
::testing::AssertionResult bits_equal(const char* want_expr, const char* got_expr, T want, T got) {
  if (same(want, got)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got_expr << " is " << show(got) << ", want " << want_expr
                                       << " = " << show(want);
}
// A complex value written with braces and a comma must stand in parentheses when passed here, or
// the preprocessor takes it for two arguments.
#define EXPECT_BITS(want, got) EXPECT_PRED_FORMAT2(bits_equal, want, got)

// The exact bytes, NaN payloads included: for what a call must leave alone.
template <class T>
bool untouched(const std::vector<T>& before, const std::vector<T>& after) {
  // The size test comes first so that memcmp never reads past the shorter array. Unlike same(),
  // this fails when one NaN has been replaced by another.
  return before.size() == after.size() &&
         std::memcmp(before.data(), after.data(), before.size() * sizeof(T)) == 0;
}

// The two overloads let the templates below reach the real or the complex routine by the element
// type alone.
void solve(double* coef, const double* rhs, double* x, std::int32_t* piv, const std::int32_t& n,
           const std::int32_t& mode) {
  sub::asg1d(coef, rhs, x, piv, n, mode);
}
void solve(C* coef, const C* rhs, C* x, std::int32_t* piv, const std::int32_t& n,
           const std::int32_t& mode) {
  sub::asg1c(coef, rhs, x, piv, n, mode);
}

// A matrix written as its equations, one row each, in column-major storage.
template <class T>
std::vector<T> columns(std::initializer_list<std::initializer_list<T>> rows) {
  // The matrix is square, so the number of rows fixes n and every row must have n values. The rows
  // {1, 3, 3}, {2, 3, 6}, {4, 4, 8} are stored as 1, 2, 4, 3, 3, 4, 3, 6, 8.
  const std::size_t n = rows.size();
  std::vector<T> a(n * n);
  std::size_t i = 0;
  for (const auto& row : rows) {
    EXPECT_EQ(row.size(), n) << "row " << i + 1;
    std::size_t j = 0;
    // Row i, column j goes to i + j * n: neighbours in a row lie n places apart, so the 6 in the
    // second of three rows lands at 1 + 2 * 3 = 7.
    for (const T& v : row) a[i + j++ * n] = v;
    ++i;
  }
  return a;
}

template <class T>
struct outcome {
  // After a factorising call this holds the factors; it can be handed back to run() together with
  // piv for a solve-only call.
  std::vector<T> coef;
  std::vector<T> x;
  std::vector<std::int32_t> piv;
};

// One call on a system of order rhs.size(). piv defaults to n sentinels and x is
// filled with a sentinel; afterwards rhs must hold its old bytes and piv(n) its
// sentinel.
template <class T>
outcome<T> run(std::vector<T> coef, const std::vector<T>& rhs, std::int32_t mode,
               std::vector<std::int32_t> piv = {}) {
  // The order comes from rhs, which must not be empty because piv.back() is read below; orders of
  // zero or less are tested by calling solve() directly.
  const auto n = static_cast<std::int32_t>(rhs.size());
  if (piv.empty()) piv.assign(rhs.size(), piv_sentinel);
  std::vector<T> x(rhs.size(), T(x_sentinel));
  const std::vector<T> rhs_before = rhs;
  // The old value is kept instead of assuming the sentinel, since a caller may pass its own piv.
  const std::int32_t last_before = piv.back();
  std::vector<T> b = rhs;
  solve(coef.data(), b.data(), x.data(), piv.data(), n, mode);
  EXPECT_TRUE(untouched(rhs_before, b)) << "rhs changed";
  EXPECT_EQ(piv.back(), last_before) << "piv(n) changed";
  return {std::move(coef), std::move(x), std::move(piv)};
}

template <class T>
void expect_all(const std::vector<T>& want, const std::vector<T>& got, const char* what) {
  // The assertion leaves only this helper, not the calling test; it keeps the loop from reading
  // past the end of a shorter result.
  ASSERT_EQ(want.size(), got.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_BITS(want[i], got[i]) << what << " " << i + 1;
}

// ---------------------------------------------------------------------------------
// Real solver

TEST(RealSolver, WorkedSystemAndSolveOnlyRepeat) {
  // Column 1 takes pivot 4 from row 3, leaving (3 - 2, 6 - 4) = (1, 2) in row 2 and (3 - 1, 3 - 2)
  // = (2, 1) in row 3. The larger 2 brings row 3 up again, hence piv = 3, 3. The last pivot is 2 -
  // 0.5 * 1 = 1.5.
  const auto a = columns<double>({{1, 3, 3}, {2, 3, 6}, {4, 4, 8}});
  const auto f = run<double>(a, {16, 26, 36}, 1);
  // The multipliers are stored negated, and they move with their rows: -0.5 and -0.25 from the
  // first step have changed places because the second step exchanged rows 2 and 3.
  expect_all<double>({4, -0.25, -0.5, 4, 2, -0.5, 8, 1, 1.5}, f.coef, "coef at");
  EXPECT_EQ(f.piv, (std::vector<std::int32_t>{3, 3, piv_sentinel}));
  expect_all<double>({1, 2, 3}, f.x, "root");

  for (std::int32_t mode : solve_only_mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // This right-hand side is the row sums of the matrix, so every root is 1. run() takes coef and
    // piv by value, so each mode starts from the same factors.
    const auto s = run<double>(f.coef, {7, 11, 16}, mode, f.piv);
    expect_all<double>({1, 1, 1}, s.x, "root");
    EXPECT_TRUE(untouched(f.coef, s.coef)) << "a solve-only call changed coef";
    EXPECT_EQ(s.piv, f.piv) << "a solve-only call changed piv";
  }
}

struct entry {
  int i, j;  // from 1
  double value;
};

struct real_case {
  const char* name;
  std::vector<double> coef;  // column-major
  std::vector<double> rhs;
  // The row, counted from 1, that is exchanged with row 1 in the first step; 1 means that no rows
  // move. Later pivots are not checked by the table.
  std::int32_t piv1;
  std::vector<entry> factors;  // the entries of coef that are checked afterwards
  std::vector<double> roots;   // empty: not checked
};

TEST(RealSolver, PivotChoiceSignsOfZeroAndDegenerateSystems) {
  // The pivot cases fit one rule: a later row takes over unless the present choice is at least as
  // large. A comparison with NaN is false, so in 5, NaN, 3 the NaN displaces 5 and then 3
  // displaces the NaN. The reciprocal case needs 3 * (1/5) = 0.6000000000000001, where 3/5 would
  // give 0.6. In the zero case, -0 minus a sum begun at +0 stays -0, while -0 - (-0) would give
  // +0.
  const real_case cases[] = {
      {"tie keeps the upper row", columns<double>({{2, 1}, {-2, 3}}), {1, 2}, 1,
       {{1, 1, 2}, {1, 2, 1}, {2, 1, 1}, {2, 2, 4}}, {0.125, 0.75}},
      {"tie of 3 and -3 below 1", columns<double>({{1, 1, 0}, {-3, 1, 1}, {3, 2, 1}}), {1, 2, 3}, 2,
       {}, {}},
      {"NaN first: the next row takes the place",
       columns<double>({{nan, 1, 0}, {5, 1, 1}, {3, 2, 1}}), {1, 2, 3}, 2, {}, {nan, nan, nan}},
      {"NaN in the middle: the row after it wins over 5",
       columns<double>({{5, 1, 0}, {nan, 1, 1}, {3, 2, 1}}), {1, 2, 3}, 3, {}, {nan, nan, nan}},
      {"NaN last is chosen", columns<double>({{5, 1, 0}, {3, 1, 1}, {nan, 2, 1}}), {1, 2, 3}, 3, {},
       {nan, nan, nan}},
      {"all zero", columns<double>({{0, 0}, {0, 0}}), {1, 1}, 1,
       {{1, 1, 0}, {2, 1, nan}, {1, 2, 0}, {2, 2, nan}}, {nan, nan}},
      {"zero last pivot", columns<double>({{1, 2}, {2, 4}}), {1, 1}, 2,
       {{1, 1, 2}, {2, 1, -0.5}, {1, 2, 4}, {2, 2, 0}}, {-inf, inf}},
      {"multiplier is a product with the reciprocal", columns<double>({{5, 1}, {3, 2}}), {1, 1}, 1,
       {{1, 1, 5}, {2, 1, -0.6000000000000001}, {1, 2, 1}, {2, 2, 1.4}},
       {0.14285714285714288, 0.28571428571428564}},
      {"sign of zero survives the back substitution", columns<double>({{1, -1}, {0, 1}}),
       {-0.0, +0.0}, 1, {{2, 1, -0.0}, {2, 2, 1}}, {-0.0, +0.0}},
      {"every root is a true quotient by its pivot", columns<double>({{3, 1}, {0, 3}}), {8, 5}, 1,
       {{2, 1, -0.0}, {2, 2, 3}}, {2.111111111111111, 1.6666666666666667}},
  };
  for (const real_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<int>(c.rhs.size());
    const auto f = run<double>(c.coef, c.rhs, 1);
    EXPECT_EQ(f.piv[0], c.piv1);
    // The entries count from 1 and coef from 0 by columns: with n = 2, entry (1, 2) is at 0 + 1 *
    // 2 = 2.
    for (const entry& e : c.factors)
      EXPECT_BITS(e.value, f.coef[(e.i - 1) + (e.j - 1) * n]) << "coef(" << e.i << ", " << e.j << ")";
    if (!c.roots.empty()) expect_all(c.roots, f.x, "root");
  }
}

TEST(RealSolver, OneEquationIgnoresModeAndPiv) {
  struct one {
    double coef, rhs, root;
  };
  // The root is the plain quotient with no test for a zero coefficient: 2/0 gives infinity and
  // 0/-0 gives NaN.
  const one cases[] = {{4, 2, 0.5}, {0, 2, inf}, {-0.0, 0, nan}, {3, 5, 1.6666666666666667}};
  for (const one& c : cases) {
    for (std::int32_t mode : any_mode) {
      SCOPED_TRACE("coef " + show(c.coef) + ", mode " + std::to_string(mode));
      const auto f = run<double>({c.coef}, {c.rhs}, mode);
      EXPECT_BITS(c.root, f.x[0]);
      EXPECT_BITS(c.coef, f.coef[0]);
      EXPECT_EQ(f.piv[0], piv_sentinel);
    }
  }
}

// ---------------------------------------------------------------------------------
// Complex solver

TEST(ComplexSolver, WorkedSystemAndSolveOnlyRepeat) {
  // The modulus 2 of 2i beats 1, so the rows change places. The reciprocal of 2i is -0.5i, the
  // stored multiplier its negative 0.5i, and the last pivot 1 + 0.5i * 2 = 1 + i. The roots are 1
  // and i.
  const auto a = columns<C>({{C{1, 0}, C{1, 0}}, {C{0, 2}, C{2, 0}}});
  const auto f = run<C>(a, {C{1, 1}, C{0, 4}}, 1);
  expect_all<C>({C{0, 2}, C{-0.0, 0.5}, C{2, 0}, C{1, 1}}, f.coef, "coef at");
  EXPECT_EQ(f.piv, (std::vector<std::int32_t>{2, piv_sentinel}));
  expect_all<C>({C{1, +0.0}, C{+0.0, 1}}, f.x, "root");

  for (std::int32_t mode : solve_only_mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    // Roots of 1 and 1 give the right-hand side 1 + 1 = 2 and 2i + 2.
    const auto s = run<C>(f.coef, {C{2, 0}, C{2, 2}}, mode, f.piv);
    expect_all<C>({C{1, +0.0}, C{1, +0.0}}, s.x, "root");
    EXPECT_TRUE(untouched(f.coef, s.coef)) << "a solve-only call changed coef";
    EXPECT_EQ(s.piv, f.piv) << "a solve-only call changed piv";
  }
}

TEST(ComplexSolver, ReciprocalOfThePivot) {
  struct recip {
    C pivot, w;
  };
  // The signs of zero parts are part of the result: dividing the conjugate of (2, 0) by 4 would
  // give an imaginary part of -0, but +0 is wanted. A zero pivot gives NaN in both parts, not an
  // infinity.
  const recip cases[] = {
      {{2, 0}, {0.5, +0.0}},   {{-2, 0}, {-0.5, -0.0}},   {{0, 2}, {+0.0, -0.5}},
      {{0, -2}, {-0.0, 0.5}},  {{1, 1}, {0.5, -0.5}},      {{4, -4}, {0.125, 0.125}},
      {{inf, 0}, {+0.0, +0.0}}, {{0, 0}, {nan, nan}},      {{-0.0, 0}, {nan, nan}},
      {{nan, 0}, {nan, nan}},  {{0, nan}, {nan, nan}},     {{1, nan}, {nan, nan}},
  };
  for (const recip& c : cases) {
    const sub::cx::value w = sub::cx::reciprocal({c.pivot.real(), c.pivot.imag()});
    EXPECT_BITS(c.w, C(w.re, w.im)) << "pivot " << show(c.pivot);
  }
}

TEST(ComplexSolver, StoredMultiplierIsTheNegatedProductWithTheReciprocal) {
  struct step {
    C pivot, multiplier;
  };
  // (1, 0) below each pivot, whose modulus is the larger, so that no rows change places.
  const step cases[] = {
      {{2, 0}, {-0.5, -0.0}}, {{-2, 0}, {0.5, +0.0}},     {{0, 2}, {-0.0, 0.5}},
      {{0, -2}, {+0.0, -0.5}}, {{1, 1}, {-0.5, 0.5}},     {{4, -4}, {-0.125, -0.125}},
      {{inf, 0}, {-0.0, -0.0}},
  };
  for (const step& c : cases) {
    SCOPED_TRACE("pivot " + show(c.pivot));
    const auto f = run<C>(columns<C>({{c.pivot, C{0, 0}}, {C{1, 0}, C{1, 0}}}), {C{1, 0}, C{1, 0}}, 1);
    // This confirms that the pivot under test was the one used; otherwise the multiplier below
    // would prove nothing about it.
    EXPECT_EQ(f.piv[0], 1);
    EXPECT_BITS(c.pivot, f.coef[0]) << "the pivot stays in coef(1, 1)";
    EXPECT_BITS(c.multiplier, f.coef[1]);
  }
}

struct complex_case {
  const char* name;
  std::vector<C> coef;  // column-major
  std::vector<C> rhs;
  std::int32_t piv1;
  // For order 2, position 1 is the multiplier and position 3 the last pivot.
  std::vector<std::pair<int, C>> factors;  // (position in storage from 0, value)
  std::vector<C> roots;                    // empty: not checked
};

TEST(ComplexSolver, PivotChoiceSignsOfZeroAndDegenerateSystems) {
  const C one{1, 0}, two{2, 0}, none{0, 0};
  const C nan2{nan, nan};
  // Where the real solver gives infinities for a zero last pivot, the complex one gives NaN in
  // both parts. The tie of (inf, 0) with (inf, NaN) shows that an infinite part makes the modulus
  // infinite even beside a NaN: a NaN modulus in row 2 would have displaced row 1.
  const complex_case cases[] = {
      {"real numbers, yet a root of -0 in its imaginary part",
       columns<C>({{C{-2, 0}, one}, {one, one}}), {C{-1, 0}, C{2, 0}}, 1,
       {{1, C{0.5, +0.0}}, {3, C{1.5, +0.0}}}, {C{1, -0.0}, C{1, +0.0}}},
      {"tie of moduli keeps the upper row", columns<C>({{two, one}, {C{0, 2}, one}}),
       {C{3, 0}, C{1, 2}}, 1, {{1, C{-0.0, -1}}, {3, C{1, -1}}}, {C{1, +0.0}, C{1, +0.0}}},
      {"tie of (3, 4) and (5, 0)", columns<C>({{C{3, 4}, one}, {C{5, 0}, two}}), {one, one}, 1, {},
       {}},
      {"NaN first: the next row takes the place",
       columns<C>({{C{nan, 0}, one, none}, {C{5, 0}, one, one}, {C{3, 0}, two, one}}),
       {one, two, C{3, 0}}, 2, {}, {nan2, nan2, nan2}},
      {"NaN in the middle: the zero after it wins over 5",
       columns<C>({{C{5, 0}, one, none}, {C{nan, 0}, one, one}, {C{0, 0}, two, one}}),
       {one, two, C{3, 0}}, 3, {}, {nan2, nan2, nan2}},
      {"NaN last is chosen",
       columns<C>({{C{5, 0}, one, none}, {C{3, 0}, one, one}, {C{0, nan}, two, one}}),
       {one, two, C{3, 0}}, 3, {}, {nan2, nan2, nan2}},
      {"an infinite part beats a finite modulus beside a NaN",
       columns<C>({{one, none}, {C{inf, nan}, one}}), {one, one}, 2, {}, {}},
      {"two infinite moduli tie", columns<C>({{C{inf, 0}, none}, {C{inf, nan}, one}}), {one, one}, 1,
       {}, {}},
      {"column zero from the pivot row down", columns<C>({{C{0, 0}, one}, {C{0, -0.0}, two}}),
       {one, one}, 1, {{1, nan2}, {3, nan2}}, {nan2, nan2}},
      {"zero last pivot", columns<C>({{one, one}, {one, one}}), {one, two}, 1,
       {{1, C{-1, -0.0}}, {3, C{+0.0, +0.0}}}, {nan2, nan2}},
      {"the sum of the back substitution starts at +0",
       columns<C>({{one, C{-1, 0}}, {none, one}}), {C{-0.0, -0.0}, C{0, 0}}, 1,
       {{1, C{-0.0, -0.0}}, {3, C{1, +0.0}}}, {C{-0.0, +0.0}, C{+0.0, +0.0}}},
      {"every root is a true quotient by its pivot",
       columns<C>({{C{3, 0}, one}, {none, C{3, 0}}}), {C{8, 0}, C{5, 0}}, 1,
       {{1, C{-0.0, -0.0}}, {3, C{3, +0.0}}},
       {C{2.111111111111111, +0.0}, C{1.6666666666666667, +0.0}}},
  };
  for (const complex_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = run<C>(c.coef, c.rhs, 1);
    EXPECT_EQ(f.piv[0], c.piv1);
    for (const auto& [pos, value] : c.factors) EXPECT_BITS(value, f.coef[pos]) << "coef at " << pos + 1;
    if (!c.roots.empty()) expect_all(c.roots, f.x, "root");
  }
}

TEST(ComplexSolver, OneEquationIgnoresModeAndPiv) {
  struct one {
    C coef, rhs, root;
  };
  // A zero coefficient gives (NaN, NaN) even under an infinite right-hand side. The signs of zero
  // count too: 4 / -2 has -0 as its imaginary part.
  const one cases[] = {
      {{-2, 0}, {4, 0}, {-2, -0.0}}, {{0, 2}, {2, 0}, {+0.0, -1}}, {{1, 1}, {2, 0}, {1, -1}},
      {{0, 0}, {2, 0}, {nan, nan}},  {{0, 0}, {0, 0}, {nan, nan}}, {{0, 0}, {-3, inf}, {nan, nan}},
      {{3, 0}, {5, 0}, {1.6666666666666667, +0.0}},
  };
  for (const one& c : cases) {
    for (std::int32_t mode : any_mode) {
      SCOPED_TRACE("coef " + show(c.coef) + ", mode " + std::to_string(mode));
      const auto f = run<C>({c.coef}, {c.rhs}, mode);
      EXPECT_BITS(c.root, f.x[0]);
      EXPECT_BITS(c.coef, f.coef[0]);
      EXPECT_EQ(f.piv[0], piv_sentinel);
    }
  }
}

// ---------------------------------------------------------------------------------
// Both solvers

// For n <= 0 a call returns before it looks at anything: not even at mode, which is
// why the flag's value makes no difference; null arrays are never dereferenced.
template <class T>
void expect_nothing_touched() {
  for (std::int32_t n : {0, -1, -3, int_min}) {
    for (std::int32_t mode : any_mode) {
      SCOPED_TRACE("n " + std::to_string(n) + ", mode " + std::to_string(mode));
      // The arrays are big enough for order 3, so a call that mistook -3 for 3 would show up as
      // changed values.
      std::vector<T> coef(9, T(3.5)), rhs(3, T(-1.5)), x(3, T(x_sentinel));
      std::vector<std::int32_t> piv(3, piv_sentinel);
      const auto coef0 = coef, rhs0 = rhs, x0 = x;
      const auto piv0 = piv;
      solve(coef.data(), rhs.data(), x.data(), piv.data(), n, mode);
      EXPECT_TRUE(untouched(coef0, coef));
      EXPECT_TRUE(untouched(rhs0, rhs));
      EXPECT_TRUE(untouched(x0, x));
      EXPECT_EQ(piv0, piv);
      // The cast picks the overload, since a bare nullptr would fit both the real and the complex
      // one.
      solve(static_cast<T*>(nullptr), nullptr, nullptr, nullptr, n, mode);
    }
  }
}

TEST(RealSolver, OrderZeroOrNegativeTouchesNothing) { expect_nothing_touched<double>(); }
TEST(ComplexSolver, OrderZeroOrNegativeTouchesNothing) { expect_nothing_touched<C>(); }

double uniform(std::mt19937_64& gen) {
  // The shift leaves 53 bits, which a double holds exactly. Scaling gives [0, 2) in steps of
  // 2^-52: 0 becomes -1, 2^52 becomes 0, and 2^53 - 1 becomes 1 - 2^-52.
  return static_cast<double>(gen() >> 11) * 0x1p-52 - 1.0;  // in [-1, 1)
}
void fill(std::mt19937_64& gen, std::vector<double>& v) {
  for (double& e : v) e = uniform(gen);
}
void fill(std::mt19937_64& gen, std::vector<C>& v) {
  for (C& e : v) {
    // The real part is drawn in its own statement because C++ leaves the order of evaluating
    // function arguments open; two draws in one call could swap the parts between compilers.
    const double re = uniform(gen);
    e = C(re, uniform(gen));
  }
}

double magnitude(double v) { return std::fabs(v); }
double magnitude(C v) { return std::abs(v); }

// max |A x - b| against n * eps * (|A| |x| + |b|), all in the infinity norm.
template <class T>
double scaled_residual(const std::vector<T>& a, const std::vector<T>& b, const std::vector<T>& x) {
  // Needs n of at least 1 and data that are not all zero, or the final division is 0/0.
  const std::size_t n = b.size();
  double worst = 0, norm_a = 0, norm_x = 0, norm_b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Starting from -b and adding the products leaves row i of A x - b in r.
    T r = -b[i];
    double row = 0;
    for (std::size_t j = 0; j < n; ++j) {
      r += a[i + j * n] * x[j];
      row += magnitude(a[i + j * n]);
    }
    worst = std::max(worst, magnitude(r));
    // The infinity norm of a matrix is its largest row sum of magnitudes; for a vector it is the
    // largest magnitude.
    norm_a = std::max(norm_a, row);
    norm_x = std::max(norm_x, magnitude(x[i]));
    norm_b = std::max(norm_b, magnitude(b[i]));
  }
  const double eps = std::numeric_limits<double>::epsilon();
  // Dividing by the rounding error natural to this size makes the result comparable across orders
  // and scales; a solution with a small backward error scores around 1 or less.
  return worst / (static_cast<double>(n) * eps * (norm_a * norm_x + norm_b));
}

// A solve-only call on the factors gives bit for bit the roots that a factorising call
// on the original matrix gives for the same right-hand side, leaves the factors as they
// were, and the roots solve the system.
template <class T>
void expect_solve_only_agrees() {
  // The fixed seed repeats the same systems on every run. One generator serves all orders, so
  // adding or moving an order changes the data of those after it.
  std::mt19937_64 gen(20240611);
  for (std::size_t n : {1, 2, 3, 7, 33, 100}) {
    SCOPED_TRACE("n " + std::to_string(n));
    std::vector<T> a(n * n), b1(n), b2(n);
    fill(gen, a);
    fill(gen, b1);
    fill(gen, b2);

    // Both calls start from the same a, which run() copies, so factors and pivots must agree
    // whatever the right-hand side; that lets f1's factors serve b2 as well.
    const auto f1 = run<T>(a, b1, 1);
    const auto f2 = run<T>(a, b2, 1);
    EXPECT_TRUE(untouched(f1.coef, f2.coef)) << "factorisation not repeatable";
    EXPECT_EQ(f1.piv, f2.piv);

    const std::pair<const std::vector<T>*, const std::vector<T>*> rhs_and_roots[] = {
        {&b1, &f1.x}, {&b2, &f2.x}};
    for (const auto& [b, want] : rhs_and_roots) {
      // The solve for b2 uses factors made in the call for b1, so anything that the factorisation
      // kept from its own right-hand side would show. For n = 1 the mode has no effect and piv
      // still holds its sentinel.
      const auto s = run<T>(f1.coef, *b, 0, f1.piv);
      EXPECT_TRUE(untouched(*want, s.x)) << "solve-only roots differ";
      EXPECT_TRUE(untouched(f1.coef, s.coef)) << "a solve-only call changed coef";
      EXPECT_EQ(f1.piv, s.piv) << "a solve-only call changed piv";
      // The agreement above would also hold for two equally wrong answers; the residual against
      // the original matrix rules that out. The limit of 8 leaves room above the expected size for
      // rounding.
      EXPECT_LT(scaled_residual(a, *b, s.x), 8.0);
    }
  }
}

TEST(RealSolver, SolveOnlyAgreesWithFactorisingOnRandomSystems) { expect_solve_only_agrees<double>(); }
TEST(ComplexSolver, SolveOnlyAgreesWithFactorisingOnRandomSystems) { expect_solve_only_agrees<C>(); }

}  // namespace

// The blocked solvers against the plain loops, bit for bit: factors, pivots and roots of
// every path that this processor can run, over orders that cross every block and tile
// edge, for matrices of uniform numbers, of small integers (ties and zero pivots), of
// widely spread exponents (overflow and underflow) and of special values (NaN, ±inf, ±0,
// subnormals); the solve-only calls; the public routines' own steps run on each path;
// the refusal of a path that the processor cannot run; and the object code of the
// solver library, which must hold no fused multiply-add.
//
// Every double is compared by its bits, except that a NaN matches any NaN: the sign and
// payload that come out where two NaNs meet depend on the order of the operands in the
// machine instruction, which neither the source nor the compiler fixes (and the program
// prints every NaN alike).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solver/fast.h"
#include "solver/plain_loops.h"
#include "solver/sub.h"

namespace {

using C = std::complex<double>;
using sub::fast::path;

constexpr std::int32_t piv_sentinel = 0x5eed1234;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<path> runnable_paths() {
  std::vector<path> paths;
  for (path p : sub::fast::every_path) {
    if (sub::fast::available(p)) paths.push_back(p);
  }
  return paths;
}

using sub::fast::name;

// The kernels of a path that runnable_paths() gave.
const sub::fast::kernels& kernels_of(path p) {
  const sub::fast::kernels* k = sub::fast::of(p);
  if (k == nullptr) {
    ADD_FAILURE() << "path " << name(p) << " is available but has no kernels";
    std::abort();
  }
  return *k;
}

// The paths that a test runs on, each one it cannot run reported as skipped.
std::vector<path> paths_to_run(const char* what) {
  for (path p : sub::fast::every_path) {
    if (!sub::fast::available(p))
      std::printf("%s: path %s skipped (not built, or not run by this processor)\n", what, name(p));
  }
  return runnable_paths();
}

bool same(double want, double got) {
  if (std::isnan(want)) return std::isnan(got);
  return std::bit_cast<std::uint64_t>(want) == std::bit_cast<std::uint64_t>(got);
}

std::string show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g [%016llx]", v,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}

// The doubles of two arrays (a complex array as its parts), matched one by one; n is the
// order of a matrix, or 0 for a vector of roots.
::testing::AssertionResult same_doubles(const double* want, const double* got, std::size_t count,
                                        std::size_t per_element, std::size_t n) {
  for (std::size_t d = 0; d < count; ++d) {
    if (!same(want[d], got[d])) {
      const std::size_t e = d / per_element;
      auto failure = ::testing::AssertionFailure();
      if (n == 0) {
        failure << "root " << e + 1;
      } else {
        failure << "element (" << e % n + 1 << ", " << e / n + 1 << ")";
      }
      return failure
             << (per_element == 2 ? (d % 2 ? " imaginary part" : " real part") : "") << " is "
             << show(got[d]) << ", want " << show(want[d]);
    }
  }
  return ::testing::AssertionSuccess();
}

template <class T>
::testing::AssertionResult same_values(const std::vector<T>& want, const std::vector<T>& got,
                                       std::size_t n) {
  if (want.size() != got.size()) return ::testing::AssertionFailure() << "sizes differ";
  constexpr std::size_t per = sizeof(T) / sizeof(double);
  return same_doubles(reinterpret_cast<const double*>(want.data()),
                      reinterpret_cast<const double*>(got.data()), want.size() * per, per, n);
}

// ---------------------------------------------------------------------------------
// Matrices

enum class kind { uniform, integers, wide_exponents, sparse_specials, dense_specials };

const char* name(kind k) {
  switch (k) {
    case kind::uniform: return "uniform";
    case kind::integers: return "small integers";
    case kind::wide_exponents: return "wide exponents";
    case kind::sparse_specials: return "a few special values";
    case kind::dense_specials: return "many special values";
  }
  return "?";
}

constexpr kind every_kind[] = {kind::uniform, kind::integers, kind::wide_exponents,
                               kind::sparse_specials, kind::dense_specials};

double uniform(std::mt19937_64& gen) {
  return static_cast<double>(gen() >> 11) * 0x1p-52 - 1.0;  // in [-1, 1)
}

double special(std::mt19937_64& gen) {
  const double sub = std::numeric_limits<double>::denorm_min();
  const double values[] = {nan, -nan, inf, -inf, +0.0, -0.0, sub, -sub * 3, 0x1p-1070, 1.0, -1.0};
  return values[gen() % std::size(values)];
}

// One double of a matrix (or right-hand side) of order n.
double entry(kind k, std::mt19937_64& gen, std::size_t n) {
  switch (k) {
    case kind::uniform:
      return uniform(gen);
    case kind::integers:
      return static_cast<double>(static_cast<int>(gen() % 5) - 2);
    case kind::wide_exponents:
      return std::ldexp(uniform(gen), static_cast<int>(gen() % 601) - 300);
    case kind::sparse_specials:
      return gen() % (4 * n + 4) < 2 ? special(gen) : uniform(gen);
    case kind::dense_specials:
      return gen() % 4 == 0 ? special(gen) : uniform(gen);
  }
  return 0;
}

void fill(std::vector<double>& v, kind k, std::mt19937_64& gen, std::size_t n) {
  for (double& e : v) e = entry(k, gen, n);
}
void fill(std::vector<C>& v, kind k, std::mt19937_64& gen, std::size_t n) {
  for (C& e : v) {
    const double re = entry(k, gen, n);
    e = C(re, entry(k, gen, n));
  }
}

// ---------------------------------------------------------------------------------
// The two kinds of system behind one face

struct real_ops {
  using T = double;
  static void plain_factor(T* a, std::int32_t* piv, std::int64_t n) { sub::plain::factor_real(a, piv, n); }
  static void plain_solve(const T* a, const T* b, T* x, const std::int32_t* piv, std::int64_t n) {
    sub::plain::solve_real(a, b, x, piv, n);
  }
  static void fast_factor(path p, T* a, std::int32_t* piv, std::int64_t n) {
    kernels_of(p).factor_real(a, piv, n);
  }
  static void fast_solve(path p, const T* a, const T* b, T* x, const std::int32_t* piv,
                         std::int64_t n) {
    kernels_of(p).solve_real(a, b, x, piv, n);
  }
  static void routine(path p, T* a, const T* b, T* x, std::int32_t* piv, std::int32_t n,
                      std::int32_t mode) {
    sub::fast::asg1d_on(kernels_of(p), a, b, x, piv, n, mode);
  }
};

struct complex_ops {
  using T = C;
  static double* d(T* p) { return reinterpret_cast<double*>(p); }
  static const double* d(const T* p) { return reinterpret_cast<const double*>(p); }
  static void plain_factor(T* a, std::int32_t* piv, std::int64_t n) { sub::plain::factor_complex(a, piv, n); }
  static void plain_solve(const T* a, const T* b, T* x, const std::int32_t* piv, std::int64_t n) {
    sub::plain::solve_complex(a, b, x, piv, n);
  }
  static void fast_factor(path p, T* a, std::int32_t* piv, std::int64_t n) {
    kernels_of(p).factor_complex(d(a), piv, n);
  }
  static void fast_solve(path p, const T* a, const T* b, T* x, const std::int32_t* piv,
                         std::int64_t n) {
    kernels_of(p).solve_complex(d(a), d(b), d(x), piv, n);
  }
  static void routine(path p, T* a, const T* b, T* x, std::int32_t* piv, std::int32_t n,
                      std::int32_t mode) {
    sub::fast::asg1c_on(kernels_of(p), a, b, x, piv, n, mode);
  }
};

// The reference: the plain loops' factors, pivots and roots for one system.
template <class Ops>
struct reference {
  using T = typename Ops::T;
  std::size_t n;
  std::vector<T> original, b, factors, x;
  std::vector<std::int32_t> piv;

  reference(kind k, std::size_t order, std::uint64_t seed) : n(order) {
    std::mt19937_64 gen(seed);
    original.resize(n * n);
    b.resize(n);
    fill(original, k, gen, n);
    fill(b, k, gen, n);
    factors = original;
    piv.assign(n, piv_sentinel);
    x.assign(n, T(-1.5));
    Ops::plain_factor(factors.data(), piv.data(), static_cast<std::int64_t>(n));
    Ops::plain_solve(factors.data(), b.data(), x.data(), piv.data(), static_cast<std::int64_t>(n));
  }
};

// One path against the reference: the factorisation, then the solve on the reference's
// own factors (a solve-only call), each compared in full.
template <class Ops>
void expect_path_matches(path p, const reference<Ops>& ref) {
  using T = typename Ops::T;
  const auto n = static_cast<std::int64_t>(ref.n);
  std::vector<T> a = ref.original;
  std::vector<std::int32_t> piv(ref.n, piv_sentinel);
  Ops::fast_factor(p, a.data(), piv.data(), n);
  EXPECT_EQ(piv, ref.piv) << "pivots (the last entry must keep the caller's value)";
  EXPECT_TRUE(same_values(ref.factors, a, ref.n)) << "factors";

  std::vector<T> x(ref.n, T(7.0));
  const std::vector<T> factors = ref.factors;
  Ops::fast_solve(p, factors.data(), ref.b.data(), x.data(), ref.piv.data(), n);
  EXPECT_TRUE(same_values(ref.x, x, 0)) << "roots";
  EXPECT_TRUE(same_values(ref.factors, factors, ref.n)) << "the solve wrote to the factors";
}

std::vector<std::size_t> edge_orders() {
  std::vector<std::size_t> orders;
  for (std::size_t n = 2; n <= 70; ++n) orders.push_back(n);
  for (std::size_t n : {127, 128, 129, 255, 256, 257}) orders.push_back(n);
  return orders;
}

template <class Ops>
void expect_every_path_matches(kind k, const std::vector<std::size_t>& orders) {
  const std::vector<path> paths = paths_to_run(name(k));
  for (std::size_t n : orders) {
    const reference<Ops> ref(k, n, 1000003 * n + static_cast<std::uint64_t>(k));
    for (path p : paths) {
      SCOPED_TRACE(std::string(name(k)) + ", n " + std::to_string(n) + ", path " + name(p));
      expect_path_matches(p, ref);
      if (::testing::Test::HasFailure()) return;  // one report is enough
    }
  }
}

class Kinds : public ::testing::TestWithParam<kind> {};

TEST_P(Kinds, RealFactorsPivotsAndRootsMatchThePlainLoops) {
  expect_every_path_matches<real_ops>(GetParam(), edge_orders());
}

TEST_P(Kinds, ComplexFactorsPivotsAndRootsMatchThePlainLoops) {
  expect_every_path_matches<complex_ops>(GetParam(), edge_orders());
}

INSTANTIATE_TEST_SUITE_P(Matrices, Kinds, ::testing::ValuesIn(every_kind),
                         [](const ::testing::TestParamInfo<kind>& info) {
                           std::string s = name(info.param);
                           for (char& ch : s) {
                             if (ch == ' ') ch = '_';
                           }
                           return s;
                         });

// One large order, past several blocks of the cache and levels of the recursion.
TEST(LargeOrder, RealAndComplexMatchThePlainLoops) {
  expect_every_path_matches<real_ops>(kind::uniform, {1000});
  expect_every_path_matches<complex_ops>(kind::uniform, {600});
}

// The steps of asg1d and asg1c on each path: a factorising call, then a solve-only call
// for another right-hand side, against the plain loops; n = 1 and n <= 0 as well.
template <class Ops>
void expect_routine_matches(path p) {
  using T = typename Ops::T;
  for (std::size_t n : {1, 2, 5, 31, 100}) {
    for (kind k : {kind::uniform, kind::integers, kind::sparse_specials}) {
      SCOPED_TRACE(std::string(name(k)) + ", n " + std::to_string(n) + ", path " + name(p));
      const reference<Ops> ref(k, n, 77 * n + 5);
      std::vector<T> a = ref.original, x(n, T(3.0));
      std::vector<std::int32_t> piv(n, piv_sentinel);
      const std::vector<T> b = ref.b;
      Ops::routine(p, a.data(), b.data(), x.data(), piv.data(), static_cast<std::int32_t>(n), 1);
      if (n == 1) {
        EXPECT_TRUE(same_values(ref.original, a, n)) << "coef of one equation is only read";
        EXPECT_EQ(piv[0], piv_sentinel);
        continue;  // the root is checked by the plain tests; the kernels take no part
      }
      EXPECT_TRUE(same_values(ref.factors, a, n));
      EXPECT_EQ(piv, ref.piv);
      EXPECT_TRUE(same_values(ref.x, x, 0));

      std::mt19937_64 gen(n);
      std::vector<T> b2(n), want(n), got(n, T(9.0));
      fill(b2, k, gen, n);
      Ops::plain_solve(ref.factors.data(), b2.data(), want.data(), ref.piv.data(),
                       static_cast<std::int64_t>(n));
      Ops::routine(p, a.data(), b2.data(), got.data(), piv.data(), static_cast<std::int32_t>(n), 0);
      EXPECT_TRUE(same_values(want, got, 0)) << "solve-only roots";
      EXPECT_TRUE(same_values(ref.factors, a, n)) << "a solve-only call changed coef";
      EXPECT_EQ(piv, ref.piv) << "a solve-only call changed piv";
    }
  }
  // n <= 0: nothing touched, not even through null pointers.
  for (std::int32_t n : {0, -4}) Ops::routine(p, nullptr, nullptr, nullptr, nullptr, n, 1);
}

TEST(EachPath, PublicRoutinesMatchThePlainLoops) {
  for (path p : paths_to_run("asg1d and asg1c")) {
    expect_routine_matches<real_ops>(p);
    expect_routine_matches<complex_ops>(p);
  }
}

// A path is handed out exactly when it is available, the fastest of them is the one the
// routines take, and a path the processor says it cannot run is never available: its
// kernels would stop the program on their first wide instruction.
TEST(EachPath, OnlyPathsTheProcessorRunsCanBeHad) {
  std::string tested;
  for (path p : sub::fast::every_path) {
    SCOPED_TRACE(name(p));
    EXPECT_EQ(sub::fast::of(p) != nullptr, sub::fast::available(p));
    if (sub::fast::of(p) != nullptr) {
      EXPECT_STREQ(sub::fast::of(p)->name, name(p));
      tested += std::string(" ") + name(p);
    }
  }
  EXPECT_TRUE(sub::fast::available(path::portable));
  EXPECT_TRUE(sub::fast::available(sub::fast::best()));
  for (path p : sub::fast::every_path) {
    if (sub::fast::available(p)) {
      EXPECT_GE(static_cast<int>(sub::fast::best()), static_cast<int>(p));
    }
  }
#if defined(__x86_64__) || defined(_M_X64)
  if (!__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(sub::fast::of(path::avx2), nullptr);
  }
  if (!__builtin_cpu_supports("avx512f")) {
    EXPECT_EQ(sub::fast::of(path::avx512), nullptr);
  }
#endif
  std::printf("paths tested:%s; the routines take %s\n", tested.c_str(), name(sub::fast::best()));
}

// ---------------------------------------------------------------------------------
// Object code: no fused multiply-add anywhere in the solver library. The compiler fuses
// a vector multiply and add when contraction is allowed, and its vectoriser has been
// seen to build fused complex multiply-adds on its own.

#if defined(LINEQ_SOLVER_LIBRARY) && defined(LINEQ_OBJDUMP)
TEST(ObjectCode, SolverLibraryHoldsNoFusedMultiplyAdd) {
  const std::string objdump = LINEQ_OBJDUMP;
  if (objdump.empty()) GTEST_SKIP() << "no objdump was found when the build was configured";
  const std::string command = "\"" + objdump + "\" -d --no-show-raw-insn \"" +
                              std::string(LINEQ_SOLVER_LIBRARY) + "\" 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) GTEST_SKIP() << "cannot run " << objdump;
  std::string line, fused;
  std::size_t instructions = 0;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
    line = buf;
    // An instruction line: "  addr:\tmnemonic operands".
    const std::size_t tab = line.find(":\t");
    if (tab == std::string::npos) continue;
    ++instructions;
    const std::string op = line.substr(tab + 2, 6);
    if (op.rfind("vfm", 0) == 0 || op.rfind("vfnm", 0) == 0) {
      if (fused.size() < 2000) fused += line;
    }
  }
  const int status = pclose(pipe);
  if (instructions == 0) GTEST_SKIP() << objdump << " gave no disassembly (status " << status << ")";
  EXPECT_EQ(fused, "") << "fused multiply-add instructions in " << LINEQ_SOLVER_LIBRARY;
  std::printf("%zu instructions checked\n", instructions);
}
#endif

}  // namespace

// asg1d and asg1c called from several threads at once on arrays of their own. The
// routines keep nothing between calls, so each call's factors, pivots and roots must be
// those of the same call made alone, bit for bit.
//
// The calls of the threads are the first solver calls of the process: whatever the
// routines might set up on a first call would be set up by all of them at once. So this
// program makes no solver call before the threads start, and holds this one test only
// (under ThreadSanitizer in check.sh, where any report fails the run).
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "solver/plain_loops.h"
#include "solver/sub.h"

namespace {

using C = std::complex<double>;

constexpr std::int32_t piv_sentinel = 0x5eed1234;

double uniform(std::mt19937_64& gen) {
  return static_cast<double>(gen() >> 11) * 0x1p-52 - 1.0;  // in [-1, 1)
}
void fill(std::vector<double>& v, std::mt19937_64& gen) {
  for (double& e : v) e = uniform(gen);
}
void fill(std::vector<C>& v, std::mt19937_64& gen) {
  for (C& e : v) {
    const double re = uniform(gen);
    e = C(re, uniform(gen));
  }
}

void routine(double* a, const double* b, double* x, std::int32_t* piv, std::int32_t n,
             std::int32_t mode) {
  sub::asg1d(a, b, x, piv, n, mode);
}
void routine(C* a, const C* b, C* x, std::int32_t* piv, std::int32_t n, std::int32_t mode) {
  sub::asg1c(a, b, x, piv, n, mode);
}

void plain(double* a, const double* b, double* x, std::int32_t* piv, std::int64_t n, bool factor) {
  if (factor) sub::plain::factor_real(a, piv, n);
  sub::plain::solve_real(a, b, x, piv, n);
}
void plain(C* a, const C* b, C* x, std::int32_t* piv, std::int64_t n, bool factor) {
  if (factor) sub::plain::factor_complex(a, piv, n);
  sub::plain::solve_complex(a, b, x, piv, n);
}

// One system: a factorising call for b1, then a solve-only call for b2 on its factors.
template <class T>
struct system_calls {
  std::size_t n;
  std::vector<T> original, b1, b2;
  // What the calls left.
  std::vector<T> factors, x1, x2;
  std::vector<std::int32_t> piv;

  system_calls(std::size_t order, std::uint64_t seed) : n(order) {
    std::mt19937_64 gen(seed);
    original.resize(n * n);
    b1.resize(n);
    b2.resize(n);
    fill(original, gen);
    fill(b1, gen);
    fill(b2, gen);
  }

  void run() {
    factors = original;
    x1.assign(n, T(-2.5));
    x2.assign(n, T(4.5));
    piv.assign(n, piv_sentinel);
    const auto order = static_cast<std::int32_t>(n);
    routine(factors.data(), b1.data(), x1.data(), piv.data(), order, 1);
    routine(factors.data(), b2.data(), x2.data(), piv.data(), order, 0);
  }
};

template <class T>
bool same_bytes(const std::vector<T>& want, const std::vector<T>& got) {
  return want.size() == got.size() &&
         std::memcmp(want.data(), got.data(), want.size() * sizeof(T)) == 0;
}

// The results of a call made from a thread against the same calls made alone, through
// the routines and through the plain loops (the inputs hold no NaN, whose bits alone
// could differ between the two).
template <class T>
void expect_as_alone(const system_calls<T>& threaded) {
  system_calls<T> alone = threaded;
  alone.run();
  EXPECT_TRUE(same_bytes(alone.factors, threaded.factors)) << "factors";
  EXPECT_EQ(alone.piv, threaded.piv) << "pivots";
  EXPECT_TRUE(same_bytes(alone.x1, threaded.x1)) << "roots of the factorising call";
  EXPECT_TRUE(same_bytes(alone.x2, threaded.x2)) << "roots of the solve-only call";

  if (threaded.n < 2) return;  // one equation: a quotient, without the kernels
  const auto n = static_cast<std::int64_t>(threaded.n);
  std::vector<T> factors = threaded.original, x1(threaded.n), x2(threaded.n);
  std::vector<std::int32_t> piv(threaded.n, piv_sentinel);
  plain(factors.data(), threaded.b1.data(), x1.data(), piv.data(), n, true);
  plain(factors.data(), threaded.b2.data(), x2.data(), piv.data(), n, false);
  EXPECT_TRUE(same_bytes(factors, threaded.factors)) << "factors against the plain loops";
  EXPECT_EQ(piv, threaded.piv) << "pivots against the plain loops";
  EXPECT_TRUE(same_bytes(x1, threaded.x1)) << "roots against the plain loops";
  EXPECT_TRUE(same_bytes(x2, threaded.x2)) << "solve-only roots against the plain loops";
}

// Each thread solves a few real and complex systems of its own, of orders that take the
// small-order branches, the one-vector triangles and several levels of the blocked
// factorisation; half the threads start with a real system, half with a complex one.
struct work {
  std::vector<system_calls<double>> real;
  std::vector<system_calls<C>> complex;
  bool complex_first;
};

TEST(Threads, CallsOnSeparateArraysAtOnceGiveWhatEachGivesAlone) {
  constexpr int thread_count = 8;
  const std::size_t orders[] = {1, 2, 3, 9, 31, 100, 203};
  std::vector<work> jobs(thread_count);
  for (int t = 0; t < thread_count; ++t) {
    jobs[t].complex_first = t % 2 == 1;
    for (std::size_t i = 0; i < std::size(orders); ++i) {
      // The orders in another turn in each thread, so that different orders meet.
      const std::size_t n = orders[(i + t) % std::size(orders)];
      const std::uint64_t seed = 1000 * t + i;
      jobs[t].real.emplace_back(n, seed);
      jobs[t].complex.emplace_back(n, seed + 500);
    }
  }

  // No solver call before this point: every thread makes its first call once all of
  // them have been started.
  std::latch start(thread_count);
  std::vector<std::thread> threads;
  for (work& w : jobs) {
    threads.emplace_back([&start, &w] {
      start.arrive_and_wait();
      for (std::size_t i = 0; i < w.real.size(); ++i) {
        if (w.complex_first) {
          w.complex[i].run();
          w.real[i].run();
        } else {
          w.real[i].run();
          w.complex[i].run();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  for (int t = 0; t < thread_count; ++t) {
    for (std::size_t i = 0; i < jobs[t].real.size(); ++i) {
      SCOPED_TRACE("thread " + std::to_string(t + 1) + ", n " + std::to_string(jobs[t].real[i].n));
      {
        SCOPED_TRACE("asg1d");
        expect_as_alone(jobs[t].real[i]);
      }
      {
        SCOPED_TRACE("asg1c");
        expect_as_alone(jobs[t].complex[i]);
      }
    }
  }
}

}  // namespace

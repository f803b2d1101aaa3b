// Time of a factorising call of asg1d and asg1c on random systems, with its rate in
// floating-point operations: 2n^3/3 for a real factorisation, 8n^3/3 real operations
// for a complex one (each complex multiply-add pair is four multiplications and four
// additions). The solve, about n^2, is included in the time but not counted.
#include <benchmark/benchmark.h>

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "solver/sub.h"

namespace {

using C = std::complex<double>;

// Entries uniform in [-1, 1], the same for every run.
void fill(std::vector<double>& v, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& e : v) e = u(gen);
}
void fill(std::vector<C>& v, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (C& e : v) {
    const double re = u(gen);
    e = C(re, u(gen));
  }
}

void call(double* a, const double* b, double* x, std::int32_t* piv, const std::int32_t& n,
          const std::int32_t& mode) {
  sub::asg1d(a, b, x, piv, n, mode);
}
void call(C* a, const C* b, C* x, std::int32_t* piv, const std::int32_t& n, const std::int32_t& mode) {
  sub::asg1c(a, b, x, piv, n, mode);
}

template <class T>
void factorise_and_solve(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto elements = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::mt19937_64 gen(12345);
  std::vector<T> original(elements), b(static_cast<std::size_t>(n));
  fill(original, gen);
  fill(b, gen);
  std::vector<T> a(elements), x(b.size());
  std::vector<std::int32_t> piv(b.size());
  const std::int32_t mode = 1;

  for (auto _ : state) {
    // Every call factorises a fresh copy; the copy is not timed.
    state.PauseTiming();
    a = original;
    state.ResumeTiming();
    call(a.data(), b.data(), x.data(), piv.data(), n, mode);
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }

  const double cube = static_cast<double>(n) * n * n;
  const double flops = (sizeof(T) == sizeof(double) ? 2.0 : 8.0) * cube / 3.0;
  state.counters["FLOP/s"] = benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(factorise_and_solve<double>)
    ->Name("asg1d")
    ->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(factorise_and_solve<C>)
    ->Name("asg1c")
    ->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

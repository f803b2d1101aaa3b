// Time of a factorising call of asg1d and asg1c on random systems, with its rate in
// floating-point operations (2n^3/3 for a real factorisation, 8n^3/3 real operations for
// a complex one: each complex multiply-add pair is four multiplications and four
// additions; the solve, about n^2, is timed but not counted), beside its peers measured
// in the same run: LAPACK's dgesv and zgesv from OpenBLAS forced to one thread and from
// the reference LAPACK, each loaded at run time where it is installed, and the plain
// loops for the smaller orders. At the end a table gives each peer's time as a ratio to
// that of asg1d or asg1c (below 1: the peer is faster).
//
//   solver_bench                      everything
//   solver_bench --benchmark_filter=  a selection, by name (asg1d/2000, dgesv openblas/...)
//
// The libraries looked for (Debian's paths; LINEQ_OPENBLAS, LINEQ_REF_LAPACK and
// LINEQ_REF_BLAS name other files):
//   OpenBLAS, single-threaded build: .../openblas-serial/libopenblas.so.0 (libopenblas0-serial)
//   reference LAPACK and BLAS:       .../lapack/liblapack.so.3 and .../blas/libblas.so.3
//                                    (liblapack3, libblas3); the reference BLAS is loaded
//                                    first so that the reference LAPACK runs on it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "solver/fast.h"
#include "solver/plain_loops.h"
#include "solver/sub.h"

namespace {

using C = std::complex<double>;
using gesv_fn = void (*)(const int* n, const int* nrhs, void* a, const int* lda, int* ipiv,
                         void* b, const int* ldb, int* info);

struct lapack {
  std::string label;  // what the report calls it
  std::string file;   // the file that was loaded, or why none was
  gesv_fn dgesv = nullptr;
  gesv_fn zgesv = nullptr;
};

lapack openblas, reference;

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// The file that defines a symbol of a loaded library.
std::string origin(void* handle, const char* symbol) {
  void* p = dlsym(handle, symbol);
  Dl_info info;
  if (p != nullptr && dladdr(p, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
  return "?";
}

void load_openblas() {
  openblas.label = "openblas";
  const char* path = env_or("LINEQ_OPENBLAS", "/usr/lib/x86_64-linux-gnu/openblas-serial/libopenblas.so.0");
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    openblas.file = std::string("not loaded: ") + dlerror();
    return;
  }
  if (auto set_threads = reinterpret_cast<void (*)(int)>(dlsym(h, "openblas_set_num_threads")))
    set_threads(1);
  openblas.dgesv = reinterpret_cast<gesv_fn>(dlsym(h, "dgesv_"));
  openblas.zgesv = reinterpret_cast<gesv_fn>(dlsym(h, "zgesv_"));
  openblas.file = path;
  auto parallel = reinterpret_cast<int (*)()>(dlsym(h, "openblas_get_parallel"));
  auto core = reinterpret_cast<char* (*)()>(dlsym(h, "openblas_get_corename"));
  auto config = reinterpret_cast<char* (*)()>(dlsym(h, "openblas_get_config"));
  if (config != nullptr) openblas.file += std::string(" [") + config() + "]";
  if (core != nullptr) openblas.file += std::string(", kernels for ") + core();
  if (parallel != nullptr)
    openblas.file += parallel() == 0 ? ", sequential build" : ", threaded build set to one thread";
}

void load_reference() {
  reference.label = "reference";
  const char* blas_path = env_or("LINEQ_REF_BLAS", "/usr/lib/x86_64-linux-gnu/blas/libblas.so.3");
  const char* lapack_path = env_or("LINEQ_REF_LAPACK", "/usr/lib/x86_64-linux-gnu/lapack/liblapack.so.3");
  // Loaded first, the reference BLAS is what the reference LAPACK's own dependency on
  // "libblas.so.3" resolves to, whichever BLAS the system's alternatives point at.
  void* blas = dlopen(blas_path, RTLD_NOW | RTLD_LOCAL);
  void* h = dlopen(lapack_path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    reference.file = std::string("not loaded: ") + dlerror();
    return;
  }
  reference.dgesv = reinterpret_cast<gesv_fn>(dlsym(h, "dgesv_"));
  reference.zgesv = reinterpret_cast<gesv_fn>(dlsym(h, "zgesv_"));
  reference.file = origin(h, "dgesv_") + " on the BLAS of " + origin(h, "dgemm_");
  if (blas == nullptr) reference.file += " (reference BLAS not found)";
}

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

enum class solver { routine, plain, openblas, reference };

void call(solver s, double* a, double* b, double* x, std::int32_t* piv, std::int32_t n) {
  const std::int32_t mode = 1;
  const int one = 1;
  int info = 0;
  switch (s) {
    case solver::routine: sub::asg1d(a, b, x, piv, n, mode); break;
    case solver::plain:
      sub::plain::factor_real(a, piv, n);
      sub::plain::solve_real(a, b, x, piv, n);
      break;
    case solver::openblas: openblas.dgesv(&n, &one, a, &n, piv, b, &n, &info); break;
    case solver::reference: reference.dgesv(&n, &one, a, &n, piv, b, &n, &info); break;
  }
}
void call(solver s, C* a, C* b, C* x, std::int32_t* piv, std::int32_t n) {
  const std::int32_t mode = 1;
  const int one = 1;
  int info = 0;
  switch (s) {
    case solver::routine: sub::asg1c(a, b, x, piv, n, mode); break;
    case solver::plain:
      sub::plain::factor_complex(a, piv, n);
      sub::plain::solve_complex(a, b, x, piv, n);
      break;
    case solver::openblas: openblas.zgesv(&n, &one, a, &n, piv, b, &n, &info); break;
    case solver::reference: reference.zgesv(&n, &one, a, &n, piv, b, &n, &info); break;
  }
}

template <class T>
void factorise_and_solve(benchmark::State& state, solver s) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const auto elements = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::mt19937_64 gen(12345);
  std::vector<T> original(elements), original_b(static_cast<std::size_t>(n));
  fill(original, gen);
  fill(original_b, gen);
  std::vector<T> a(elements), b(original_b.size()), x(b.size());
  std::vector<std::int32_t> piv(b.size());

  for (auto _ : state) {
    // Every call factorises a fresh copy (LAPACK overwrites b with the roots); the copy
    // is not timed.
    state.PauseTiming();
    a = original;
    b = original_b;
    state.ResumeTiming();
    call(s, a.data(), b.data(), x.data(), piv.data(), n);
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }

  const double cube = static_cast<double>(n) * n * n;
  const double flops = (sizeof(T) == sizeof(double) ? 2.0 : 8.0) * cube / 3.0;
  state.counters["FLOP/s"] = benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
}

// The console report as usual, and each run's time kept (the least of its repetitions)
// for the table of ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      // "family/n/real_time"
      const std::string name = r.benchmark_name();
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string family = name.substr(0, slash);
      const int n = std::atoi(name.c_str() + slash + 1);
      const double t = r.GetAdjustedRealTime() / 1e3;  // reported in ms
      auto [it, fresh] = seconds_[family].emplace(n, t);
      if (!fresh) it->second = std::min(it->second, t);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios in this run (peer time / our time; below 1: the peer is faster)\n");
    table("asg1d", {"dgesv openblas", "dgesv reference", "plain real"});
    table("asg1c", {"zgesv openblas", "zgesv reference", "plain complex"});
  }

 private:
  void table(const std::string& ours, const std::vector<std::string>& peers) {
    for (const auto& [n, t] : seconds_[ours]) {
      std::printf("  %s n=%-5d %9.2f ms %6.2f GFLOP/s", ours.c_str(), n, t * 1e3,
                  (ours == "asg1d" ? 2.0 : 8.0) * n * double(n) * n / 3.0 / t / 1e9);
      for (const std::string& peer : peers) {
        const auto& times = seconds_[peer];
        const auto it = times.find(n);
        if (it != times.end()) std::printf("   %s %.3f", peer.c_str(), it->second / t);
      }
      std::printf("\n");
    }
  }

  std::map<std::string, std::map<int, double>> seconds_;
};

void register_all() {
  const std::vector<int> real_orders = {500, 1000, 2000, 4000};
  const std::vector<int> complex_orders = {500, 1000, 2000};
  const std::vector<int> plain_orders = {500, 1000};
  auto add = [](const std::string& name, auto fn, const std::vector<int>& orders) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
    for (int n : orders) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  add("asg1d", [](benchmark::State& s) { factorise_and_solve<double>(s, solver::routine); }, real_orders);
  if (openblas.dgesv != nullptr)
    add("dgesv openblas", [](benchmark::State& s) { factorise_and_solve<double>(s, solver::openblas); },
        real_orders);
  if (reference.dgesv != nullptr)
    add("dgesv reference", [](benchmark::State& s) { factorise_and_solve<double>(s, solver::reference); },
        real_orders);
  add("plain real", [](benchmark::State& s) { factorise_and_solve<double>(s, solver::plain); }, plain_orders);

  add("asg1c", [](benchmark::State& s) { factorise_and_solve<C>(s, solver::routine); }, complex_orders);
  if (openblas.zgesv != nullptr)
    add("zgesv openblas", [](benchmark::State& s) { factorise_and_solve<C>(s, solver::openblas); },
        complex_orders);
  if (reference.zgesv != nullptr)
    add("zgesv reference", [](benchmark::State& s) { factorise_and_solve<C>(s, solver::reference); },
        complex_orders);
  add("plain complex", [](benchmark::State& s) { factorise_and_solve<C>(s, solver::plain); }, plain_orders);
}

}  // namespace

int main(int argc, char** argv) {
  load_openblas();
  load_reference();
  std::printf("asg1d/asg1c kernels: %s\n", sub::fast::name(sub::fast::best()));
  std::printf("OpenBLAS:  %s\n", openblas.file.c_str());
  std::printf("reference: %s\n", reference.file.c_str());
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

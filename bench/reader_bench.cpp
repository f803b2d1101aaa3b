// Speed of the free-form reader on a large data file: MB/s and numbers/s reading a file
// of about 100 MB of mixed numbers (integers, decimals, exponent forms, signs, long
// digit strings) with one read request per line, as the program reads its data files;
// beside it, measured in the same run, a plain std::from_chars loop over the same bytes
// (the file read whole into memory, separators skipped, each token converted). At the
// end the ratio of the two.
//
//   reader_bench [--benchmark_repetitions=3]
//   LINEQ_READER_BENCH_MB=20 reader_bench      a smaller file
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "textio/textio.h"

namespace {

constexpr int per_line = 1000;

struct data_file {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t numbers = 0;
  std::uint64_t lines = 0;
};

data_file file;

// The mixed numbers of the file, in the forms a user's data file holds.
std::string number(std::mt19937_64& gen) {
  char buf[64];
  const double u = static_cast<double>(gen() >> 11) * 0x1p-53;
  switch (gen() % 6) {
    case 0: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(gen() % 2000001) - 1000000); break;
    case 1: std::snprintf(buf, sizeof buf, "%.17g", u * 2 - 1); break;
    case 2: std::snprintf(buf, sizeof buf, "%.6f", (u - 0.5) * 1000); break;
    case 3: std::snprintf(buf, sizeof buf, "%.9E", (u - 0.5) * 1e-7); break;
    case 4: std::snprintf(buf, sizeof buf, "%.15e", u * 6.02214076e23); break;
    default: std::snprintf(buf, sizeof buf, "%.3f", u * 10); break;
  }
  return buf;
}

void make_file() {
  const char* mb_text = std::getenv("LINEQ_READER_BENCH_MB");
  const std::uint64_t target = (mb_text != nullptr ? std::strtoull(mb_text, nullptr, 10) : 100) << 20;
  file.path = (std::filesystem::temp_directory_path() /
               ("lineq_reader_bench_" + std::to_string(getpid()) + ".txt"))
                  .string();
  std::ofstream out(file.path, std::ios::binary);
  std::mt19937_64 gen(2024);
  std::string line;
  while (file.bytes < target) {
    line.clear();
    for (int i = 0; i < per_line; ++i) {
      if (i > 0) line += ' ';
      line += number(gen);
    }
    line += '\n';
    out << line;
    file.bytes += line.size();
    file.numbers += per_line;
    ++file.lines;
  }
}

void report_rates(benchmark::State& state) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(file.bytes) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["numbers/s"] = benchmark::Counter(static_cast<double>(file.numbers),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

// The program's reader: the file opened on a unit, one request of per_line doubles per line.
void reader(benchmark::State& state) {
  const textio::place at{"reader_bench", 1};
  std::vector<double> row(per_line);
  double sum = 0;
  for (auto _ : state) {
    textio::open_data_file(110, file.path, at);
    for (std::uint64_t l = 0; l < file.lines; ++l) {
      textio::begin_read(110, at, nullptr);
      for (double& v : row) textio::read_double(v);
      textio::finish_read();
      sum += row[0];
    }
    textio::close_unit(110, at);
    benchmark::DoNotOptimize(sum);
  }
  report_rates(state);
}

// The peer: the bytes read whole, then std::from_chars over each token.
void from_chars_loop(benchmark::State& state) {
  std::string bytes;
  double sum = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    bytes.resize(file.bytes);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const char* p = bytes.data();
    const char* const end = p + got;
    std::uint64_t count = 0;
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\n')) ++p;
      if (p == end) break;
      double v = 0;
      const auto r = std::from_chars(p, end, v);
      p = r.ptr;
      sum += v;
      ++count;
    }
    if (count != file.numbers) state.SkipWithError("the loop counted another number of values");
    benchmark::DoNotOptimize(sum);
  }
  report_rates(state);
}

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      const std::string name = r.benchmark_name();
      double& best = name.rfind("reader", 0) == 0 ? reader_ : loop_;
      const double t = r.GetAdjustedRealTime();
      if (best == 0 || t < best) best = t;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (reader_ > 0 && loop_ > 0) {
      std::printf("\nfile: %.1f MB, %llu numbers; reader %.0f MB/s, %.3g numbers/s; "
                  "reader time / from_chars loop time: %.2f\n",
                  static_cast<double>(file.bytes) / 1e6, static_cast<unsigned long long>(file.numbers),
                  static_cast<double>(file.bytes) / 1e6 / (reader_ / 1e3),
                  static_cast<double>(file.numbers) / (reader_ / 1e3), reader_ / loop_);
    }
  }

 private:
  double reader_ = 0, loop_ = 0;  // ms
};

}  // namespace

int main(int argc, char** argv) {
  make_file();
  benchmark::RegisterBenchmark("reader", reader)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("from_chars loop", from_chars_loop)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::remove(file.path.c_str());
  return 0;
}

// The whole program against what a user would pick instead: lineq_utf8 on a real system
// of order 2000 and a complex one of order 1000 (data files of random numbers written
// with 17 significant digits, standard input piped, standard output to a file), and the
// same files loaded with numpy's loadtxt and solved with numpy.linalg.solve on one thread
// (OPENBLAS_NUM_THREADS=1 and its kin), the interpreter's start included, where python3
// with numpy is installed (LINEQ_PYTHON names the interpreter; else python3 or
// /usr/bin/python3, whichever has numpy). Each case is run a few times; the least time counts, and the
// ratio is printed.
//
//   end_to_end_bench [runs]        (3 runs by default)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifndef LINEQ_PROGRAM
#error "LINEQ_PROGRAM: the path of lineq_utf8"
#endif

namespace {

namespace fs = std::filesystem;

void write_numbers(const fs::path& file, std::size_t rows, std::size_t per_row, std::mt19937_64& gen) {
  std::ofstream out(file, std::ios::binary);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  char buf[32];
  std::string line;
  for (std::size_t i = 0; i < rows; ++i) {
    line.clear();
    for (std::size_t j = 0; j < per_row; ++j) {
      std::snprintf(buf, sizeof buf, j ? " %.17g" : "%.17g", u(gen));
      line += buf;
    }
    line += '\n';
    out << line;
  }
}

// Seconds of one shell command, or a negative value when it failed.
double timed(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return status == 0 ? t : -1.0;
}

double best_of(int runs, const std::string& command) {
  double best = -1;
  for (int r = 0; r < runs; ++r) {
    const double t = timed(command);
    if (t < 0) return -1;
    if (best < 0 || t < best) best = t;
  }
  return best;
}

const char* const one_thread =
    "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 BLIS_NUM_THREADS=1 ";

struct case_ {
  const char* name;
  int kind;  // 1 real, 2 complex
  int n;
  const char* numpy;  // the script, run in the data files' folder
};

const case_ cases[] = {
    {"real n=2000", 1, 2000,
     "import numpy as np\n"
     "a = np.loadtxt('data_a.txt')\n"
     "b = np.loadtxt('data_b.txt', usecols=0)\n"
     "np.savetxt('numpy_roots.txt', np.linalg.solve(a, b), fmt='%.9E')\n"},
    {"complex n=1000", 2, 1000,
     "import numpy as np\n"
     "a1 = np.loadtxt('data_a.txt')\n"
     "b1 = np.loadtxt('data_b.txt').reshape(-1)\n"
     "a = a1[:, 0::2] + 1j * a1[:, 1::2]\n"
     "b = b1[0::2] + 1j * b1[1::2]\n"
     "x = np.linalg.solve(a, b)\n"
     "np.savetxt('numpy_roots.txt', np.column_stack([x.real, x.imag]), fmt='%.9E')\n"},
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const fs::path dir = fs::temp_directory_path() / ("lineq_end_to_end_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The interpreter: LINEQ_PYTHON, else the first of these that has numpy.
  std::string python;
  const char* const env_python = std::getenv("LINEQ_PYTHON");
  for (const char* candidate : {env_python, "python3", "/usr/bin/python3"}) {
    if (candidate == nullptr || *candidate == '\0') continue;
    if (std::system(("'" + std::string(candidate) + "' -c 'import numpy' >/dev/null 2>&1").c_str()) == 0) {
      python = candidate;
      break;
    }
  }
  const bool numpy = !python.empty();
  std::printf("program: %s\nnumpy: %s\n", LINEQ_PROGRAM,
              numpy ? python.c_str() : "not installed: its route is skipped");
  if (numpy) {
    std::fflush(stdout);
    std::system(("'" + python +
                 "' -c 'import numpy; print(\"numpy\", numpy.__version__)'; "
                 "echo \"BLAS and LAPACK: $(readlink -f /usr/lib/x86_64-linux-gnu/libblas.so.3) "
                 "$(readlink -f /usr/lib/x86_64-linux-gnu/liblapack.so.3)\"")
                    .c_str());
  }
  std::mt19937_64 gen(99);
  for (const case_& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.n);
    if (c.kind == 1) {
      write_numbers(dir / "data_a.txt", n, n, gen);
      write_numbers(dir / "data_b.txt", n, 1, gen);
    } else {
      write_numbers(dir / "data_a.txt", n, 2 * n, gen);
      write_numbers(dir / "data_b.txt", n, 2, gen);
    }
    std::ofstream(dir / "bench.py") << c.numpy;
    const double mb = static_cast<double>(fs::file_size(dir / "data_a.txt") + fs::file_size(dir / "data_b.txt")) / 1e6;
    const std::string cd = "cd '" + dir.string() + "' && ";
    // Kind, order, no echo, no second run.
    const std::string program = cd + "printf '" + std::to_string(c.kind) + "\\n" + std::to_string(c.n) +
                                "\\nN\\nN\\n' | '" + LINEQ_PROGRAM + "' > roots.txt";
    const double t_program = best_of(runs, program);
    std::printf("\n%s (%.1f MB of data files)\n  lineq_utf8: %8.3f s\n", c.name, mb, t_program);
    if (numpy) {
      const double t_numpy = best_of(runs, cd + one_thread + "'" + python + "' bench.py");
      std::printf("  numpy:      %8.3f s\n  numpy time / lineq time: %.2f\n", t_numpy,
                  t_program > 0 && t_numpy > 0 ? t_numpy / t_program : 0.0);
    }
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}

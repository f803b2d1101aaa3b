// The reader's quick way for plain decimal numbers against its full way, bit for bit.
//
// A plain number ([-] digits, a point, an exponent with E) that lies whole in the input
// buffer is converted where it stands; every other form goes through the full check of
// its form and, where needed, a rewrite before the same conversion. Here the same
// numbers are read twice from files large enough to be read in several buffers, so that
// tokens fall across every buffer boundary: once as written, once with the exponent
// letter D (or an exponent "d0" added), which the quick way never takes. Both must give
// the same doubles, bit for bit, and leave the same values unread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "textio/textio.h"

namespace {

// Written as "%.*g" or "%.*e" of a random double, with the forms a data file holds.
std::string plain_token(std::mt19937_64& gen) {
  static const char* const fixed[] = {"0", "-0", "-0.0", "5.", ".5", "-.25", "007", "1E5",
                                      "1e-320", "4.9e-324", "2.5e-324", "1.7976931348623157e308",
                                      "9e307", "123456789012345678901234567890",
                                      "0.1000000000000000055511151231257827021181583404541015625"};
  char buf[80];
  const double u = std::bit_cast<double>((gen() >> 2) | 0x3000000000000000ULL);  // wide range
  switch (gen() % 6) {
    case 0: return fixed[gen() % std::size(fixed)];
    case 1: std::snprintf(buf, sizeof buf, "%d", static_cast<int>(gen() % 200001) - 100000); break;
    case 2: std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(gen() % 25 + 1), u); break;
    case 3: std::snprintf(buf, sizeof buf, "%.*E", static_cast<int>(gen() % 20), -u); break;
    case 4: std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(gen() % 12), (u - 1.5) * 7); break;
    default: std::snprintf(buf, sizeof buf, "%.17g", static_cast<double>(gen() >> 11) * 0x1p-53); break;
  }
  return buf;
}

// The same number in a form that only the full way reads.
std::string full_way_token(const std::string& t) {
  std::string s = t;
  const std::size_t e = s.find_first_of("eE");
  if (e == std::string::npos) return s + "d0";
  s[e] = 'D';
  return s;
}

struct temp_file {
  std::string path;
  explicit temp_file(const std::string& text) {
    path = (std::filesystem::temp_directory_path() /
            ("lineq_reader_fast_" + std::to_string(getpid()) + "_" + std::to_string(counter++)))
               .string();
    std::ofstream(path, std::ios::binary) << text;
  }
  ~temp_file() { std::remove(path.c_str()); }
  static inline int counter = 0;
};

// Reads the file in requests of `per_request` doubles; the untouched items keep a
// marker, so a value left unread shows too.
std::vector<double> read_all(const std::string& path, int requests, int per_request) {
  const textio::place at{"reader_fast_test", 1};
  std::vector<double> values(static_cast<std::size_t>(requests) * per_request, -12345.0);
  textio::open_data_file(110, path, at);
  for (int q = 0; q < requests; ++q) {
    textio::begin_read(110, at, nullptr);
    for (int i = 0; i < per_request; ++i) textio::read_double(values[q * per_request + i]);
    textio::finish_read();
  }
  textio::close_unit(110, at);
  return values;
}

TEST(ReaderQuickWay, PlainNumbersReadAsTheFullWayReadsThem) {
  const char* const separators[] = {" ", "  ", "\t", ", ", ";", " ,", "\r\n"};
  for (int seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 gen(seed);
    const int requests = 400, per_request = 9;
    std::string plain, full;
    for (int q = 0; q < requests; ++q) {
      for (int i = 0; i < per_request; ++i) {
        const std::string t = plain_token(gen);
        const std::string sep = i + 1 < per_request ? separators[gen() % std::size(separators)] : "";
        plain += t + sep;
        full += full_way_token(t) + sep;
      }
      // Some lines carry more than the request takes: the rest is dropped.
      const std::string tail = gen() % 3 == 0 ? " 99 1e5" : "";
      plain += tail + (q % 2 ? "\r\n" : "\n");
      full += tail + (q % 2 ? "\r\n" : "\n");
    }
    ASSERT_GT(plain.size(), 3u * 8192u) << "the file must span several buffers";
    const temp_file a(plain), b(full);
    const std::vector<double> quick = read_all(a.path, requests, per_request);
    const std::vector<double> slow = read_all(b.path, requests, per_request);
    for (std::size_t k = 0; k < quick.size(); ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(slow[k]), std::bit_cast<std::uint64_t>(quick[k]))
          << "value " << k + 1 << ": " << quick[k] << " against " << slow[k];
    }
  }
}

}  // namespace

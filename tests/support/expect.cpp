/*
 * Builds the text a test expects on the screen or in an error report, and compares byte strings.
 * The number texts come in ready made and are only padded into columns with i3 and field.
 * same_bytes works apart from the builders: on a mismatch it sends a stretch of each side through
 * shown, so that control bytes and non-ASCII letters can be read in the message.
 */
#include "tests/support/expect.h"

#include <cstdio>

namespace lineq_test {

// dialogue() leaves the echo question's line open, so the first LF closes it, and the LF that
// opens each heading then shows as an empty line.
std::string real_echo(const std::vector<std::vector<std::string>>& a, const std::vector<std::string>& b) {
  std::string s = "\n";
  for (std::size_t i = 0; i < a.size(); ++i) {
    s += "\n Коэффициенты уравнения № " + i3(static_cast<long long>(i + 1)) + "\n";
    for (std::size_t j = 0; j < a[i].size(); ++j)
      s += "  a " + i3(static_cast<long long>(j + 1)) + " = " + field(a[i][j], 12) + "\n";
  }
  s += "\n Коэффициенты правой части:\n";
  for (std::size_t i = 0; i < b.size(); ++i)
    s += "  b " + i3(static_cast<long long>(i + 1)) + " = " + field(b[i], 12) + "\n";
  return s;
}

std::string real_roots(const std::vector<std::string>& roots) {
  std::string s = "\n Корни системы:\n ----------------------------\n";
  for (std::size_t i = 0; i < roots.size(); ++i)
    s += " X (" + i3(static_cast<long long>(i + 1)) + ") = " + field(roots[i], 18) + "\n";
  return s;
}

std::string complex_echo(const std::vector<std::vector<complex_text>>& a,
                         const std::vector<complex_text>& b) {
  std::string s = "\n";
  for (std::size_t i = 0; i < a.size(); ++i) {
    s += "\n Коэффициенты уравнения № " + i3(static_cast<long long>(i + 1)) + "\n";
    for (std::size_t j = 0; j < a[i].size(); ++j)
      s += "  a " + i3(static_cast<long long>(j + 1)) + " = " + field(a[i][j].re, 12) +
           field(a[i][j].im, 12) + " j\n";
  }
  s += "\n Коэффициенты правой части:\n";
  for (std::size_t i = 0; i < b.size(); ++i)
    s += "  b " + i3(static_cast<long long>(i + 1)) + " = " + field(b[i].re, 12) +
         field(b[i].im, 12) + " j\n";
  return s;
}

std::string complex_roots(const std::vector<complex_text>& roots) {
  // The blank and the 48 dashes take 49 columns, the width of a root line: 4 + 3 + 4 for the
  // label, 18 + 18 for the two parts, 2 for the j.
  std::string s = "\n Корни системы:\n ------------------------------------------------\n";
  for (std::size_t i = 0; i < roots.size(); ++i)
    s += " X (" + i3(static_cast<long long>(i + 1)) + ") = " + field(roots[i].re, 18) +
         field(roots[i].im, 18) + " j\n";
  return s;
}

std::vector<std::string> failed_request(const build& b, int line, int unit, std::string_view file,
                                        std::string_view reason) {
  // The place comes before the reason because check_report compares its head line by line, in
  // order.
  std::string place = "At line " + std::to_string(line) + " of file " + b.name +
                      " (unit = " + std::to_string(unit);
  if (!file.empty()) place += ", file = '" + std::string(file) + "'";
  place += ")";
  return {place, reason_line(reason)};
}

std::string reason_line(std::string_view reason) { return "Runtime error: " + std::string(reason); }

namespace {

std::string shown(std::string_view bytes, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t k = from; k < to && k < bytes.size(); ++k) {
    // Without the cast a byte such as 0xD0 would be negative where char is signed, and %02X would
    // print it as FFFFFFD0.
    auto c = static_cast<unsigned char>(bytes[k]);
    if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

}  // namespace

::testing::AssertionResult same_bytes(std::string_view want, std::string_view got) {
  if (want == got) return ::testing::AssertionSuccess();
  std::size_t k = 0;
  while (k < want.size() && k < got.size() && want[k] == got[k]) ++k;
  // The test keeps the unsigned subtraction from wrapping near the start: a difference at byte 200
  // shows bytes 120 to 279, one at byte 30 shows from 0.
  const std::size_t from = k > 80 ? k - 80 : 0;
  return ::testing::AssertionFailure()
         << "outputs part at byte " << k << " (want " << want.size() << " bytes, got "
         << got.size() << ")\n  want: ..." << shown(want, from, k + 80) << "\n  got:  ..."
         << shown(got, from, k + 80);
}

}  // namespace lineq_test

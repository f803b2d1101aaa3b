// Helpers for the whole-program tests: the texts of the dialogue as the user reads
// them (UTF-8, LF for each record end), and byte comparisons that say where two
// outputs part.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program.h"

namespace lineq_test {

// The screen of the dialogue up to and including the choices and the empty line.
inline constexpr std::string_view head =
    " Программа решения системы линейных алгебраических уравнений\n"
    " -----------------------------------------------------------\n"
    "\n"
    " Какая система уравнений решается?\n"
    "\n"
    " 1. Вещественная\n"
    " 2. Комплексная\n"
    "\n";
inline constexpr std::string_view kind_prompt = " Введите число 1 или 2... ";
inline constexpr std::string_view count_prompt = " Количество уравнений = ";
inline constexpr std::string_view echo_question =
    " Вывести значения коэфф-тов уравнений (для сверки)? (Y/N) ";
inline constexpr std::string_view closing_question = " Запустить программу повторно? (Y/N) ";
// The error line of the integer prompt: the plain line's own blank, then the text,
// which begins with a blank of its own.
inline constexpr std::string_view bad_input = "  Введен неверный символ, введите повторно...\n";

// What the dialogue of one run writes, up to the echo question's open record.
// kind: what follows the head up to the kind question's record end (prompts and
// error lines); count: what follows the count prompt before its record end.
inline std::string dialogue(std::string_view kind = kind_prompt, std::string_view count = "") {
  std::string s(head);
  s += kind;
  s += "\n";
  s += count_prompt;
  s += count;
  s += "\n";
  s += echo_question;
  return s;
}
// What follows a run: the empty line and the closing question, left open.
inline std::string closing() { return "\n" + std::string(closing_question); }

// The three-column integer field.
inline std::string i3(long long v) {
  std::string d = std::to_string(v);
  if (d.size() > 3) return "***";
  return std::string(3 - d.size(), ' ') + d;
}
// A field of width w holding text at its right end.
inline std::string field(std::string_view text, std::size_t w) {
  return std::string(w > text.size() ? w - text.size() : 0, ' ') + std::string(text);
}

struct complex_text {
  std::string re, im;
};

// The echo of a real run: a holds the rows, b the right-hand side, each number as its
// E12.3 text without the leading blanks.
std::string real_echo(const std::vector<std::vector<std::string>>& a, const std::vector<std::string>& b);
std::string real_roots(const std::vector<std::string>& roots);
std::string complex_echo(const std::vector<std::vector<complex_text>>& a,
                         const std::vector<complex_text>& b);
std::string complex_roots(const std::vector<complex_text>& roots);

// The place line and the reason line of a failed request's report.
std::vector<std::string> failed_request(const build& b, int line, int unit, std::string_view file,
                                        std::string_view reason);
std::string reason_line(std::string_view reason);

// Compares bytes and, where they part, shows both sides around the first difference.
::testing::AssertionResult same_bytes(std::string_view want, std::string_view got);

}  // namespace lineq_test

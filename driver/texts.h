// The texts of the program, written once in UTF-8, and the encoding of each build.
//
// The three builds differ only in the bytes of these texts (code page 866,
// Windows-1251 or UTF-8 without a byte-order mark) and in their source name. Each text
// is encoded at compile time; a character that the build's code page cannot hold stops
// the compilation. build.cpp, compiled once per build, makes the build's table.
#pragma once

#include <cstddef>
#include <string_view>

namespace driver {

// name, UTF-8 source text
#define LINEQ_TEXTS(X)                                                                    \
  X(title, "Программа решения системы линейных алгебраических уравнений")               \
  X(underline, "-----------------------------------------------------------")              \
  X(question, "Какая система уравнений решается?")                                      \
  X(choice_real, "1. Вещественная")                                                       \
  X(choice_complex, "2. Комплексная")                                                     \
  X(kind_prompt, " Введите число 1 или 2... ")                                           \
  X(count_prompt, " Количество уравнений = ")                                            \
  X(echo_question, " Вывести значения коэфф-тов уравнений (для сверки)? (Y/N) ")          \
  X(closing_question, " Запустить программу повторно? (Y/N) ")                            \
  X(bad_input, " Введен неверный символ, введите повторно...")                          \
  X(equation_heading, " Коэффициенты уравнения № ")                                      \
  X(rhs_heading, "Коэффициенты правой части:")                                           \
  X(roots_heading, "Корни системы:")                                                      \
  X(real_dashes, "----------------------------")                                          \
  X(complex_dashes, "------------------------------------------------")                   \
  X(coef_label, "  a ")                                                                   \
  X(rhs_label, "  b ")                                                                    \
  X(equals, " = ")                                                                        \
  X(root_open, " X (")                                                                    \
  X(root_close, ") = ")                                                                   \
  X(data_a, "data_a.txt")                                                                 \
  X(data_b, "data_b.txt")                                                                 \
  X(yes_latin_capital, "Y")                                                               \
  X(yes_latin_small, "y")                                                                 \
  X(yes_cyrillic_capital, "Н")                                                            \
  X(yes_cyrillic_small, "н")

enum class encoding { cp866, win1251, utf8 };

// The bytes of one encoded text; never longer than its UTF-8 source.
template <std::size_t N>
struct encoded_text {
  char bytes[N]{};
  std::size_t size = 0;
  constexpr std::string_view view() const { return {bytes, size}; }
};

namespace detail {

// The byte of a character in a one-byte code page, or -1 when the page lacks it.
constexpr int single_byte(encoding e, char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  if (e == encoding::cp866) {
    if (c >= 0x0410 && c <= 0x043F) return static_cast<int>(0x80 + (c - 0x0410));  // А..п
    if (c >= 0x0440 && c <= 0x044F) return static_cast<int>(0xE0 + (c - 0x0440));  // р..я
    if (c == 0x0401) return 0xF0;                                                    // Ё
    if (c == 0x0451) return 0xF1;                                                    // ё
    if (c == 0x2116) return 0xFC;                                                    // №
  } else {
    if (c >= 0x0410 && c <= 0x044F) return static_cast<int>(0xC0 + (c - 0x0410));  // А..я
    if (c == 0x0401) return 0xA8;
    if (c == 0x0451) return 0xB8;
    if (c == 0x2116) return 0xB9;
  }
  return -1;
}

// Stands in for a compile-time error: calling it in a constant expression fails.
inline void unencodable_character() {}

}  // namespace detail

// The text in the build's encoding. utf8 holds the source text and its terminating NUL.
template <encoding E, std::size_t N>
consteval encoded_text<N> encode(const char (&utf8)[N]) {
  encoded_text<N> out;
  if constexpr (E == encoding::utf8) {
    for (std::size_t i = 0; i + 1 < N; ++i) out.bytes[out.size++] = utf8[i];
  } else {
    for (std::size_t i = 0; i + 1 < N;) {
      auto b = static_cast<unsigned char>(utf8[i]);
      char32_t c = 0;
      std::size_t len = 1;
      if (b < 0x80) {
        c = b;
      } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        len = 2;
      } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        len = 3;
      } else {
        detail::unencodable_character();
      }
      for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      int byte = detail::single_byte(E, c);
      if (byte < 0) detail::unencodable_character();
      out.bytes[out.size++] = static_cast<char>(byte);
      i += len;
    }
  }
  return out;
}

// The texts of this build, one member per entry of the table.
struct build_texts {
  std::string_view source_name;
#define LINEQ_TEXT_MEMBER(name, source) std::string_view name;
  LINEQ_TEXTS(LINEQ_TEXT_MEMBER)
#undef LINEQ_TEXT_MEMBER
};

// Defined by build.cpp of each build.
extern const build_texts texts;

}  // namespace driver

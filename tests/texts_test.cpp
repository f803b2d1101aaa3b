// The texts of the three builds: every byte length the program relies on, and the
// bytes of the letters that the yes test compares.
#include <gtest/gtest.h>

#include <string_view>

#include "driver/texts.h"

namespace {

using driver::encode;
using driver::encoding;

// The two code pages take one byte for each character; UTF-8 takes two for a Cyrillic letter and
// three for №.
struct lengths {
  std::size_t cp866, win1251, utf8;
};

// encode is consteval, so each text is measured where it stands, as a literal.
#define MEASURE(name, source)                                                        \
  {#name,                                                                          \
   {encode<encoding::cp866>(source).size, encode<encoding::win1251>(source).size,     \
    encode<encoding::utf8>(source).size}},

TEST(Texts, ByteLengthsOfEveryBuild) {
  struct expected {
    const char* name;
    lengths got;
  };
  // LINEQ_TEXTS applies MEASURE to its texts, and each use yields one row with its trailing comma,
  // so the table grows with the list by itself.
  expected table[] = {LINEQ_TEXTS(MEASURE)};
  auto want = [](std::string_view name) -> lengths {
    if (name == "title") return {59, 59, 113};
    if (name == "underline") return {59, 59, 59};
    if (name == "question") return {33, 33, 62};
    if (name == "choice_real") return {15, 15, 27};
    if (name == "choice_complex") return {14, 14, 25};
    if (name == "kind_prompt") return {26, 26, 41};
    if (name == "count_prompt") return {24, 24, 43};
    if (name == "echo_question") return {58, 58, 99};
    if (name == "closing_question") return {37, 37, 63};
    if (name == "bad_input") return {44, 44, 79};
    // The 23 bytes more in UTF-8 are 21 letters with one extra byte each and № with two.
    if (name == "equation_heading") return {26, 26, 49};
    if (name == "rhs_heading") return {26, 26, 49};
    if (name == "roots_heading") return {14, 14, 26};
    if (name == "real_dashes") return {28, 28, 28};
    if (name == "complex_dashes") return {48, 48, 48};
    if (name == "coef_label" || name == "rhs_label" || name == "root_open" || name == "root_close")
      return {4, 4, 4};
    if (name == "equals") return {3, 3, 3};
    if (name == "data_a" || name == "data_b") return {10, 10, 10};
    if (name == "yes_latin_capital" || name == "yes_latin_small") return {1, 1, 1};
    if (name == "yes_cyrillic_capital" || name == "yes_cyrillic_small") return {1, 1, 2};
    // A name without a line above gets zeros, so a nonempty text newly added to LINEQ_TEXTS fails
    // here until its lengths are written down. A line whose text has left the list goes unnoticed.
    return {0, 0, 0};
  };
  for (auto& e : table) {
    lengths w = want(e.name);
    EXPECT_EQ(e.got.cp866, w.cp866) << e.name;
    EXPECT_EQ(e.got.win1251, w.win1251) << e.name;
    EXPECT_EQ(e.got.utf8, w.utf8) << e.name;
  }
}

// Н is 13 places after А when Ё is left out, which gives 0x80 + 0x0D = 0x8D in cp866 and 0xC0 +
// 0x0D = 0xCD in win1251.
TEST(Texts, LettersOfTheYesTestAndTheNumberSign) {
  EXPECT_EQ(encode<encoding::cp866>("Н").view(), "\x8D");
  EXPECT_EQ(encode<encoding::cp866>("н").view(), "\xAD");
  EXPECT_EQ(encode<encoding::win1251>("Н").view(), "\xCD");
  EXPECT_EQ(encode<encoding::win1251>("н").view(), "\xED");
  EXPECT_EQ(encode<encoding::utf8>("Н").view(), "\xD0\x9D");
  EXPECT_EQ(encode<encoding::utf8>("н").view(), "\xD0\xBD");
  EXPECT_EQ(encode<encoding::cp866>("№").view(), "\xFC");
  EXPECT_EQ(encode<encoding::win1251>("№").view(), "\xB9");
  // The number sign is U+2116, whose bits split into 2, 0x04 and 0x16 and so give E2, 84 and 96.
  EXPECT_EQ(encode<encoding::utf8>("№").view(), "\xE2\x84\x96");
}

TEST(Texts, WholeAlphabetInBothCodePages) {
  // А..я run on in both pages, with р..я moved to 0xE0 in code page 866.
  EXPECT_EQ(encode<encoding::cp866>("АЯапря").view(), "\x80\x9F\xA0\xAF\xE0\xEF");
  // No gap here: a small letter is its capital plus 0x20 throughout.
  EXPECT_EQ(encode<encoding::win1251>("АЯапря").view(), "\xC0\xDF\xE0\xEF\xF0\xFF");
  // Ё and ё stand outside the runs in both pages, so the offsets that serve the other letters do
  // not reach them.
  EXPECT_EQ(encode<encoding::cp866>("Ёё").view(), "\xF0\xF1");
  EXPECT_EQ(encode<encoding::win1251>("Ёё").view(), "\xA8\xB8");
}

}  // namespace

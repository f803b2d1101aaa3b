// The main program: the dialogue, the dispatch to the run of the chosen kind and the
// closing question, repeated for as long as the user answers yes.
//
// The line numbers in the places below are the program's fixed source lines: a fatal
// error report on one of these requests shows them.
#include <cstdint>
#include <string_view>

#include "driver/driver.h"
#include "driver/texts.h"
#include "solver/sub.h"
#include "textio/textio.h"

namespace driver {
namespace {

// The values of the main program; one of each for the whole process.
bool u1 = true;                 // another run is wanted
std::int32_t system_kind = 0;   // 1 real, 2 complex; 3 before every kind question
std::int32_t n = 0;             // the order of the system, as typed
bool echo_flag = false;         // print the coefficients before solving
// The latest yes/no answer, exactly as read. Nothing clears it: an answer that gives
// no value (a lone comma, a "/") leaves the previous bytes, so before the first
// answer it must already hold something definite, and three blanks are no.
char answer[3] = {' ', ' ', ' '};

constexpr std::string_view prompt_format = "(a, $)";

textio::place at(std::int32_t line) { return {texts.source_name, line}; }

void empty_line(std::int32_t line) {
  textio::begin_plain(at(line));
  textio::finish_write();
}

void plain_line(std::int32_t line, std::string_view text) {
  textio::begin_plain(at(line));
  textio::write_text(text);
  textio::finish_write();
}

// Writes the text and leaves the cursor after it for the answer.
void prompt(std::int32_t line, std::string_view text) {
  textio::begin_formatted(at(line), prompt_format);
  textio::write_text(text);
  textio::finish_write();
}

// One yes/no answer into `answer`. Without a status: the end of the input or a
// malformed answer ends the program with the report of this place.
void read_answer(std::int32_t line) {
  textio::begin_read(textio::unit_console_in, at(line), nullptr);
  textio::read_text(answer, sizeof answer);
  textio::finish_read();
}

// Yes is one of the four letters of the build's encoding followed by blanks only. The
// comparison is on bytes: the same letter in another encoding is no.
bool answer_is_yes() {
  const std::string_view given(answer, sizeof answer);
  for (std::string_view form : {texts.yes_latin_capital, texts.yes_latin_small,
                                texts.yes_cyrillic_capital, texts.yes_cyrillic_small})
    if (textio::texts_equal(given, form)) return true;
  return false;
}

void dialogue() {
  plain_line(181, texts.title);
  plain_line(182, texts.underline);
  empty_line(183);
  plain_line(184, texts.question);
  empty_line(185);
  plain_line(186, texts.choice_real);
  plain_line(187, texts.choice_complex);
  empty_line(188);

  // 3 is no kind: it makes the question ask at least once in every run.
  system_kind = 3;
  while (!(system_kind > 0 && system_kind <= 2)) {
    prompt(192, texts.kind_prompt);
    system_kind = sub::chislointeger();
  }

  empty_line(195);
  prompt(196, texts.count_prompt);
  n = sub::chislointeger();  // any integer: a system run copes with 0 and less

  empty_line(198);
  prompt(199, texts.echo_question);
  read_answer(200);
}

}  // namespace

void console_driver() {
  for (;;) {
    if (!u1) {
      clear_screen();
      return;
    }
    clear_screen();
    dialogue();
    echo_flag = answer_is_yes();
    // The echo question's record stays open across the clearing: the run's first
    // line, an empty one, ends it at the top of the cleared screen.
    clear_screen();

    if (system_kind == 1)
      real_run(n, echo_flag);
    else
      complex_run(n, echo_flag);

    empty_line(314);
    prompt(315, texts.closing_question);
    read_answer(315);
    u1 = answer_is_yes();
  }
}

}  // namespace driver

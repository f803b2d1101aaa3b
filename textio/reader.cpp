// The free-form reader.
//
// A read request takes its items, one after the other, from the values of its unit's
// input: numbers or words separated by blanks, commas, semicolons or line ends, with
// repeat counts ("3*0.5"), null values (two commas in a row, which leave their item
// unchanged) and a slash that ends the request early. Each request begins at the start
// of a line and, when it finishes, drops the rest of the line on which it stopped.
//
// The code is layered the way the bytes flow:
//  - characters: take one (from the buffer, refilled from the system only when it runs
//    dry), put the last one back, skip blanks, skip the rest of a line;
//  - separators and line ends between values, and the beginning of each item;
//  - one value reader per kind of item (integer, double, text), each a small state
//    machine over the characters of its value; a double is first checked for its form,
//    which leaves a real_form describing it (sign, significant digits, exponent), and
//    only then converted, from the real_form alone;
//  - the outcome: the item stored, a null value, or the request stopped by a failure or
//    the end of the input, reported through the status or the fatal error report.
//
// A byte put back stays where it was in the buffer (the position simply steps back),
// so a token that lies within the buffer is looked at in place and never copied. No
// value reader keeps its token: each gathers a bounded digest as the bytes go by (the
// first L bytes of a text, an integer or count saturated, at most max_significant
// digits of a number), so a token of any length costs no memory beyond the buffer.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "textio/connection.h"
#include "textio/platform.h"
#include "textio/reader_internal.h"
#include "textio/textio.h"

namespace textio {
namespace {

using detail::input;
using detail::reading_state;

constexpr int eof = reading_state::end_of_input;

// ---- Character classes ----------------------------------------------------------

// CR is a blank, not a line end: a line ended by CR LF reads exactly like one ended by
// LF, and a CR alone ends no line.
enum : std::uint8_t {
  blank = 1,       // space, tab, CR
  separator = 2,   // a blank, LF, ",", ";", "/"
  value_end = 4,   // a separator or the end of the input
  digit = 8,
};

// Indexed by the character plus one, so that the end of the input (-1) has a class too.
constexpr std::array<std::uint8_t, 257> make_classes() {
  std::array<std::uint8_t, 257> t{};
  t[0] = value_end;
  for (int c : {' ', '\t', '\r'}) t[c + 1] = blank | separator | value_end;
  for (int c : {'\n', ',', ';', '/'}) t[c + 1] = separator | value_end;
  for (int c = '0'; c <= '9'; ++c) t[c + 1] = digit;
  return t;
}
constexpr std::array<std::uint8_t, 257> classes = make_classes();

inline bool is(int c, std::uint8_t kind) {
  return (classes[static_cast<unsigned>(c + 1)] & kind) != 0;
}

// Letters of numbers match in either case.
inline int lower(int c) { return c | 0x20; }

// ---- Limits -----------------------------------------------------------------------

constexpr std::uint64_t max_repeat = 200000000;
// Digit strings are gathered with saturation: once past this bound a count or an
// integer is too large whatever digits follow, and the digits stop changing it.
constexpr std::uint64_t digits_cap = 10000000000ULL;
// An exponent saturates far beyond any that could give a finite nonzero double.
constexpr std::uint64_t exponent_cap = 1000000000000000ULL;
// The digit counts of a number that place its point saturate here. Reaching the bound
// takes 2^62 digits, more than any input delivers in years; it only keeps the sum of a
// count and an exponent inside 64 bits whatever the input.
constexpr std::uint64_t count_cap = 1ULL << 62;

// ---- The request ------------------------------------------------------------------

enum class kind : std::uint8_t { integer, real, text };

// Requests never overlap, so the state of the one under way is kept here; the state
// that outlives a request (the input, the look-ahead, the ended mark) is the unit's.
struct request {
  bool open = false;    // between its begin and its finish
  bool active = false;  // items are still read: not refused, failed or ended early
  detail::connection* conn = nullptr;  // the unit's connection; nullptr: not connected
  reading_state* st = nullptr;         // its reading state
  std::int32_t unit = 0;
  place at{};
  std::int32_t* status = nullptr;
  std::int32_t item = 0;  // the item counter, shown in the reason texts
  std::int32_t stored = 0;  // items that received a value
  bool first_item = true;
  bool slash_seen = false;
  bool at_line_end = false;  // the last character taken was LF or the end of the input
  bool comma_seen = false;
  // Copies of a repeated value still to be served. They come from the value kept at
  // the first one, so a count of 200000000 costs nothing for the copies not asked for.
  std::uint64_t copies = 0;
  bool copy_null = false;
  kind copy_kind = kind::integer;
  std::int32_t copy_integer = 0;
  double copy_real = 0;
  std::string copy_text;
  std::string text;  // the first L bytes of the text value being read
};

request r;
detail::read_failure failure;

// ---- Characters -------------------------------------------------------------------

// Brings the next bytes of the input into the buffer, over the bytes already taken
// (nothing before in.pos is ever looked at again). Returns false at the end of the
// input, which stays ended from then on (a read that the system refuses ends it too).
bool refill(input& in, int fd) {
  if (in.exhausted) return false;
  long n = 0;
  if (fd >= 0 && !in.buffer.empty()) n = platform::read_some(fd, in.buffer.data(), in.buffer.size());
  in.pos = 0;
  if (n <= 0) {
    in.exhausted = true;
    in.end = 0;
    return false;
  }
  in.end = static_cast<std::size_t>(n);
  return true;
}

inline int take() {
  input& in = r.st->in;
  int c;
  if (in.pos < in.end) [[likely]]
    c = in.buffer[in.pos++];
  else
    c = refill(in, r.conn->fd) ? in.buffer[in.pos++] : eof;
  r.st->lookahead = reading_state::no_lookahead;
  r.at_line_end = c == '\n' || c == eof;
  return c;
}

// c must be the character just taken.
inline void put_back(int c) {
  if (c != eof) --r.st->in.pos;
  r.st->lookahead = c;
}

int skip_blanks() {
  int c;
  do c = take();
  while (is(c, blank));
  put_back(c);
  return c;
}

// Takes characters up to and including the next line end, or up to the end of the
// input (which is then no condition of its own).
void skip_line() {
  input& in = r.st->in;
  r.st->lookahead = reading_state::no_lookahead;
  r.at_line_end = true;
  for (;;) {
    if (in.pos == in.end && !refill(in, r.conn->fd)) return;
    const unsigned char* from = in.buffer.data() + in.pos;
    const void* lf = std::memchr(from, '\n', in.end - in.pos);
    if (lf) {
      in.pos += static_cast<const unsigned char*>(lf) - from + 1;
      return;
    }
    in.pos = in.end;
  }
}

// ---- Outcomes ---------------------------------------------------------------------

enum class outcome { value, null, stopped };

// The request stops: with a status the caller learns why and goes on; without one the
// program ends here.
outcome stop(std::int32_t status, std::string reason) {
  r.active = false;
  failure.status = status;
  failure.item = r.item;
  failure.reason = std::move(reason);
  if (!r.status) report_failed_request(r.at, r.unit, failure.reason);
  *r.status = status;
  return outcome::stopped;
}

// A value, or the rest of one, is due and the input has ended. From now on every
// request on the unit is refused.
outcome end_of_file() {
  if (r.st) r.st->ended = true;
  return stop(status_end_of_file, "End of file");
}

// format holds one "%d", the item counter.
outcome bad_value(const char* format) {
  char reason[96];
  std::snprintf(reason, sizeof reason, format, static_cast<int>(r.item));
  return stop(status_bad_value, reason);
}

// A character that breaks the form of a value: the token is dropped and so is the rest
// of its line, so that the next request starts on a fresh line.
outcome bad_token(int offending, const char* format) {
  if (offending == eof) return end_of_file();
  if (offending != '\n') skip_line();
  return bad_value(format);
}

// ---- Separators and items -----------------------------------------------------------

// After every value and every null value.
void take_separator() {
  skip_blanks();
  r.comma_seen = false;
  int c = take();
  if (c == ',' || c == ';') {
    r.comma_seen = true;
    skip_blanks();
  } else if (c == '/') {
    r.slash_seen = true;
  } else if (c != '\n' && c != eof) {
    put_back(c);
  }
}

// Where the next item begins after a line end: blank lines are skipped, and a comma
// that opens a line is only a separator, unless the line before ended with one; then
// the two commas enclose a null value.
void move_on_after_line_end() {
  for (;;) {
    skip_blanks();
    int c = take();
    if (c == eof) return;  // the value reader meets it
    if (c == '\n') continue;
    if (c == ',') {
      if (r.comma_seen) {
        put_back(c);
        return;
      }
      if (skip_blanks() == '\n') continue;
      return;
    }
    if (c == '/') {
      // The item is still read: a value right behind the slash fills it.
      r.slash_seen = true;
      return;
    }
    put_back(c);  // ";" included: it gives a null value
    return;
  }
}

// A value starting with c (just taken) is a separator: the item keeps its value.
outcome null_value(int c) {
  put_back(c);
  take_separator();
  return outcome::null;
}

// A repeat count and its "*" followed at once by the separator c.
outcome repeated_nulls(std::uint64_t count, int c) {
  r.copies = count - 1;
  r.copy_null = true;
  return null_value(c);
}

// The "*" of the count has just been taken.
bool repeat_count_ok(std::uint64_t count) {
  if (count == 0) {
    bad_value("Zero repeat count in item %d of list input");
    return false;
  }
  if (count > max_repeat) {
    bad_value("Repeat count overflow in item %d of list input");
    return false;
  }
  return true;
}

// The value just read goes also to the next count - 1 items.
void keep_copies(std::uint64_t count, kind k) {
  r.copies = count - 1;
  r.copy_null = false;
  r.copy_kind = k;
}

enum class step { read, copy, keep };

// What the current item gets: a value read from the input, a copy of a repeated value,
// or nothing (it keeps its value).
step begin_item() {
  if (!r.active) return step::keep;
  ++r.item;
  if (r.copies > 0) {
    --r.copies;
    return r.copy_null ? step::keep : step::copy;
  }
  if (r.first_item) {
    r.first_item = false;
    r.slash_seen = false;
    r.at_line_end = false;
    int c = skip_blanks();
    if (c == eof) {
      end_of_file();
      return step::keep;
    }
    if (c == '\n' || c == ',' || c == ';' || c == '/') {
      take_separator();
      // A separator that opens the request stands after a null first value; a line
      // end only means that the first value is further on.
      if (c != '\n') return step::keep;
      move_on_after_line_end();
    }
    return step::read;
  }
  if (r.slash_seen) return step::keep;
  if (!r.at_line_end) skip_blanks();
  if (r.at_line_end) move_on_after_line_end();
  return step::read;
}

// ---- Integer value ------------------------------------------------------------------

int take_digits(int c, std::uint64_t& v) {
  do {
    if (v < digits_cap) v = v * 10 + static_cast<unsigned>(c - '0');
    c = take();
  } while (is(c, digit));
  return c;
}

outcome integer_value(std::int32_t& out) {
  static constexpr char bad[] = "Bad integer for item %d in list input";
  int c = take();
  if (c == eof) return end_of_file();
  if (is(c, separator)) return null_value(c);
  std::uint64_t count = 1;
  bool count_allowed = true;
  bool negative = false;
  std::uint64_t v = 0;
  for (;;) {
    if (c == '+' || c == '-') {
      negative = c == '-';
      count_allowed = false;  // a count has no sign
      c = take();
      if (c == eof) return end_of_file();
    }
    if (!is(c, digit)) return bad_token(c, bad);
    c = take_digits(c, v);
    if (c != '*' || !count_allowed) break;
    if (!repeat_count_ok(v)) return outcome::stopped;
    count = v;
    v = 0;
    count_allowed = false;
    c = take();
    if (c == eof) return end_of_file();
    if (is(c, separator)) return repeated_nulls(count, c);
  }
  if (!is(c, value_end)) return bad_token(c, bad);
  // The separator is taken before the range is checked, so that after an overflow the
  // next request goes on behind it.
  put_back(c);
  take_separator();
  if (v > (negative ? 2147483648u : 2147483647u))
    return bad_value("Integer overflow while reading item %d");
  out = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(v)
                                           : static_cast<std::int64_t>(v));
  r.copy_integer = out;
  keep_copies(count, kind::integer);
  return outcome::value;
}

// ---- Double value -------------------------------------------------------------------

// A mantissa of more significant digits than this is cut, and a nonzero digit stands
// for all that were cut: no midpoint between two doubles has so many significant
// digits (the longest, just below the least normal double, have 768), so the cut value
// rounds as the whole one does.
constexpr std::size_t max_significant = 800;

// What the check of a number's form gathered of it on its way over the token: all that
// the conversion needs, and a fixed amount of it however long the token is. The number
// is 0.d1 d2 d3 ... times ten to the power int_digits - frac_zeros + (the exponent),
// d1 being its first nonzero digit.
struct real_form {
  bool negative = false;
  bool sign = false;       // a "+" or "-" in front
  bool point = false;      // the mantissa's point has been met
  bool any_digit = false;  // the mantissa has a digit
  bool nonzero = false;    // ... and a nonzero one
  // Before the first nonzero digit: the zeros after the point. From it on: the digits
  // before the point. Both saturated at count_cap.
  std::uint64_t frac_zeros = 0;
  std::uint64_t int_digits = 0;
  // The significant digits from the first nonzero one: the first max_significant of
  // them, and of the rest only whether one is nonzero.
  std::size_t kept = 0;
  bool cut_nonzero = false;
  bool exp_negative = false;
  std::uint64_t exp = 0;  // the exponent's digits, saturated at exponent_cap
  std::array<char, max_significant> digits;  // the first `kept` hold digits
};

// One digit of the mantissa, in the order of the token.
inline void gather_digit(real_form& f, int c) {
  f.any_digit = true;
  if (!f.nonzero) {
    if (c == '0') {
      // A leading zero only moves the first nonzero digit further from the point,
      // and only when it stands after the point.
      if (f.point && f.frac_zeros < count_cap) ++f.frac_zeros;
      return;
    }
    f.nonzero = true;
  }
  if (!f.point && f.int_digits < count_cap) ++f.int_digits;
  if (f.kept < max_significant)
    f.digits[f.kept++] = static_cast<char>(c);
  else if (c != '0')
    f.cut_nonzero = true;
}

constexpr double quiet_nan = std::bit_cast<double>(0x7FF8000000000000ULL);
constexpr double negative_quiet_nan = std::bit_cast<double>(0xFFF8000000000000ULL);

// The double nearest to the number, ties to even. The conversion itself is the
// standard library's correctly rounded one, given the number rewritten from its
// real_form as "[-]0.<significant digits>e<exponent>". Beyond the range of a double
// the result is the infinity or the zero of the number's sign, never an error.
double to_double(const real_form& f) {
  const double zero = f.negative ? -0.0 : 0.0;
  const double infinity = f.negative ? -HUGE_VAL : HUGE_VAL;
  if (!f.nonzero) return zero;
  // The counts are below 2^62 and the exponent below 10^16, so nothing overflows.
  std::int64_t exp = static_cast<std::int64_t>(f.exp);
  if (f.exp_negative) exp = -exp;
  const std::int64_t e10 =
      static_cast<std::int64_t>(f.int_digits) - static_cast<std::int64_t>(f.frac_zeros) + exp;
  if (e10 > 310) return infinity;  // at least 1e309, beyond the largest double
  if (e10 < -330) return zero;     // below half the least subnormal, 4.9e-324

  // Sign, "0.", the digits, a sticky digit, "e", and an exponent of at most 4 characters.
  std::array<char, 1 + 2 + max_significant + 1 + 1 + 4> text;
  char* p = text.data();
  if (f.negative) *p++ = '-';
  *p++ = '0';
  *p++ = '.';
  std::memcpy(p, f.digits.data(), f.kept);
  p += f.kept;
  if (f.cut_nonzero) *p++ = '1';
  *p++ = 'e';
  p = std::to_chars(p, text.data() + text.size(), e10).ptr;
  double v = 0;
  auto result = std::from_chars(text.data(), p, v);
  // The standard library reports a value beyond the range of a double without storing
  // one; which side it fell on shows in e10.
  if (result.ec == std::errc::result_out_of_range) return e10 > 0 ? infinity : zero;
  return v;
}

constexpr char bad_real[] = "Bad real number in item %d of list input";

// The value end after the value has been put back.
outcome store_real(double value, std::uint64_t count, double& out) {
  take_separator();
  out = value;
  r.copy_real = value;
  keep_copies(count, kind::real);
  return outcome::value;
}

// INF, INFINITY, NAN and NAN(...), in any case; the first letter has been taken.
outcome infinity_or_nan(bool nan, bool negative, std::uint64_t count, double& out) {
  // The letters of word in either case; the first character that differs, or none.
  constexpr int matched = -2;
  auto letters = [](const char* word) {
    for (; *word; ++word) {
      int c = take();
      if (lower(c) != *word) return c;
    }
    return matched;
  };
  if (int c = letters(nan ? "an" : "nf"); c != matched) return bad_token(c, bad_real);
  int c = take();
  if (!nan && lower(c) == 'i') {
    if (int d = letters("nity"); d != matched) return bad_token(d, bad_real);
    c = take();
  } else if (nan && c == '(') {
    // Anything but a separator up to the first ")"; it changes nothing and is not kept.
    do {
      c = take();
      if (is(c, separator) || c == eof) return bad_token(c, bad_real);
    } while (c != ')');
    c = take();
  }
  if (!is(c, value_end)) return bad_token(c, bad_real);
  double value = nan ? (negative ? negative_quiet_nan : quiet_nan)
                     : (negative ? -HUGE_VAL : HUGE_VAL);
  put_back(c);
  return store_real(value, count, out);
}

// The common case taken at once: a plain decimal number ([-] digits, a point, an
// exponent with E) that lies whole in the buffer, followed there by a value end, is
// converted where it stands, in one pass. Everything else (no value end in the buffer
// yet, a repeat count, a "+", other exponent letters or a sign alone, INF and NAN, bad
// forms, values beyond the range of a double) is left to the full reader below, whose
// conversion is correctly rounded too and so gives these plain forms the same doubles.
bool plain_real_in_place(double& value) {
  input& in = r.st->in;
  if (in.pos >= in.end) return false;
  const char* const buffer = reinterpret_cast<const char*>(in.buffer.data());
  const char* const first = buffer + in.pos;
  const char* const last = buffer + in.end;
  const char* p = first;
  if (*p == '-') ++p;
  if (p == last || !(is(static_cast<unsigned char>(*p), digit) || *p == '.')) return false;
  double v = 0;
  const auto result = std::from_chars(first, last, v);
  if (result.ec != std::errc{} || result.ptr == last || result.ptr - first > 100) return false;
  if (!is(static_cast<unsigned char>(*result.ptr), value_end)) return false;
  in.pos = static_cast<std::size_t>(result.ptr - buffer);
  put_back(take());  // the value end, as the full reader leaves it
  value = v;
  return true;
}

// Every form of a double, its repeat count included, character by character. Kept out
// of line: most numbers never get here, and its frame (the digest of a real_form) would
// otherwise be set up for each of them.
[[gnu::noinline]] outcome real_value_in_full(double& out) {
  int c = take();
  if (c == eof) return end_of_file();
  if (is(c, separator)) return null_value(c);
  std::uint64_t count = 1;
  bool count_allowed = true;
  real_form f;
  for (;;) {
    // [sign] then a mantissa, INF or NAN.
    if (c == '+' || c == '-') {
      f.negative = c == '-';
      f.sign = true;
      c = take();
      if (c == eof) return end_of_file();
    }
    if (lower(c) == 'i' || lower(c) == 'n')
      return infinity_or_nan(lower(c) == 'n', f.negative, count, out);
    if (!is(c, digit) && c != '.') return bad_token(c, bad_real);
    std::uint64_t digits_value = 0;  // the digits as a repeat count, if "*" follows
    for (;; c = take()) {
      if (is(c, digit)) {
        if (!f.point && digits_value < digits_cap)
          digits_value = digits_value * 10 + static_cast<unsigned>(c - '0');
        gather_digit(f, c);
      } else if (c == '.' && !f.point) {
        f.point = true;
      } else {
        break;
      }
    }
    if (c != '*') break;
    // Only plain digits at the start of a value make a repeat count.
    if (!count_allowed || f.sign || f.point) return bad_token(c, bad_real);
    if (!repeat_count_ok(digits_value)) return outcome::stopped;
    count = digits_value;
    count_allowed = false;
    f = real_form{};
    c = take();
    if (c == eof) return end_of_file();
    if (is(c, separator)) return repeated_nulls(count, c);
  }
  if (!is(c, value_end)) {
    // The exponent: a letter D, E or Q with an optional sign, or a sign alone; then
    // at least one digit.
    int l = lower(c);
    if (l == 'e' || l == 'd' || l == 'q') {
      c = take();
      if (c == eof) return end_of_file();
      if (c == '+' || c == '-') {
        f.exp_negative = c == '-';
        c = take();
        if (c == eof) return end_of_file();
      }
    } else if (c == '+' || c == '-') {
      f.exp_negative = c == '-';
      c = take();
      if (c == eof) return end_of_file();
    } else {
      return bad_token(c, bad_real);
    }
    if (!is(c, digit)) return bad_token(c, bad_real);
    do {
      if (f.exp < exponent_cap) f.exp = f.exp * 10 + static_cast<unsigned>(c - '0');
      c = take();
    } while (is(c, digit));
    if (!is(c, value_end)) return bad_token(c, bad_real);
  }
  put_back(c);
  // "." and "+." pass the form but hold no number: nothing is converted.
  if (!f.any_digit) {
    take_separator();
    return bad_value("Error during floating point read");
  }
  return store_real(to_double(f), count, out);
}

outcome real_value(double& out) {
  if (double v; plain_real_in_place(v)) return store_real(v, 1, out);
  return real_value_in_full(out);
}

// ---- Text value ---------------------------------------------------------------------

outcome text_value(std::size_t length) {
  std::string& t = r.text;
  t.clear();
  // Only the first L bytes are kept, however long the text.
  auto add = [&](int ch) {
    if (t.size() < length) t.push_back(static_cast<char>(ch));
  };
  std::uint64_t count = 1;
  int c = take();
  if (c == eof) return end_of_file();
  if (is(c, separator)) return null_value(c);
  bool unquoted = false;  // digits have begun an unquoted text
  if (is(c, digit)) {
    std::uint64_t digits_value = 0;
    do {
      add(c);
      if (digits_value < digits_cap)
        digits_value = digits_value * 10 + static_cast<unsigned>(c - '0');
      c = take();
    } while (is(c, digit));
    if (c == '*') {
      if (!repeat_count_ok(digits_value)) return outcome::stopped;
      count = digits_value;
      t.clear();
      c = take();
      if (c == eof) return end_of_file();
      if (is(c, separator)) return repeated_nulls(count, c);
    } else {
      unquoted = true;
    }
  }
  if (!unquoted && (c == '\'' || c == '"')) {
    // Up to the next quote of the same kind; two of them in a row stand for one. Line
    // ends inside are dropped, so a quoted text may go on over several lines; the end
    // of the input ends it.
    const int quote = c;
    for (;;) {
      c = take();
      if (c == eof) break;
      if (c == quote) {
        c = take();
        if (c != quote) break;
        add(quote);
      } else if (c != '\n' && c != '\r') {
        add(c);
      }
    }
  } else {
    // Quotes inside an unquoted text are ordinary characters.
    while (!is(c, value_end)) {
      add(c);
      c = take();
    }
  }
  // Anything but a value end can only stand right after a closing quote.
  if (!is(c, value_end)) return bad_value("Invalid string input in item %d");
  put_back(c);
  take_separator();
  r.copy_text = t;
  keep_copies(count, kind::text);
  return outcome::value;
}

void store_text(char* item, std::size_t length, const std::string& t) {
  std::size_t n = t.size() < length ? t.size() : length;
  std::memcpy(item, t.data(), n);
  std::memset(item + n, ' ', length - n);
}

}  // namespace

// ---- The request's operations -------------------------------------------------------

void begin_read(std::int32_t unit, place at, std::int32_t* status) {
  r.open = true;
  r.active = true;
  r.unit = unit;
  r.at = at;
  r.status = status;
  r.item = 0;
  r.stored = 0;
  r.first_item = true;
  r.slash_seen = r.at_line_end = r.comma_seen = false;
  r.copies = 0;
  failure = detail::read_failure{};
  detail::connection* c = detail::find_connection(unit);
  r.conn = c;
  r.st = c ? &c->reading : nullptr;
  if (!c) {
    // A unit without a connection has no input at all.
    end_of_file();
    return;
  }
  reading_state& st = c->reading;
  if (st.lookahead >= 0) ++st.in.pos;  // the byte put back is still in the buffer
  st.lookahead = reading_state::no_lookahead;
  if (st.ended) {
    // Only a request with a status gets this far; without one the first end of the
    // input has already ended the program.
    stop(status_refused, "End of file");
    return;
  }
  if (c->access == detail::access_mode::write)
    stop(status_write_only, "Cannot read from file opened for WRITE");
}

void read_integer(std::int32_t& item) {
  switch (begin_item()) {
    case step::keep: return;
    case step::copy:
      if (r.copy_kind == kind::integer) {
        item = r.copy_integer;
        ++r.stored;
      }
      return;
    case step::read: break;
  }
  std::int32_t v = 0;
  if (integer_value(v) == outcome::value) {
    item = v;
    ++r.stored;
  }
}

void read_double(double& item) {
  switch (begin_item()) {
    case step::keep: return;
    case step::copy:
      if (r.copy_kind == kind::real) {
        item = r.copy_real;
        ++r.stored;
      }
      return;
    case step::read: break;
  }
  double v = 0;
  if (real_value(v) == outcome::value) {
    item = v;
    ++r.stored;
  }
}

void read_text(char* item, std::size_t length) {
  switch (begin_item()) {
    case step::keep: return;
    case step::copy:
      if (r.copy_kind == kind::text) {
        store_text(item, length, r.copy_text);
        ++r.stored;
      }
      return;
    case step::read: break;
  }
  if (text_value(length) == outcome::value) {
    store_text(item, length, r.text);
    ++r.stored;
  }
}

void finish_read() {
  if (!r.open) return;
  r.open = false;
  if (r.active) {
    r.copies = 0;  // copies not asked for are dropped
    // Drop the rest of the line on which the request stopped. A request that stopped
    // on a "/" that is the last character of the input finds the end here.
    if (!r.at_line_end) {
      int c = take();
      if (c == eof)
        end_of_file();
      else if (c != '\n')
        skip_line();
    }
  }
  r.active = false;
}

bool texts_equal(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.compare(0, a.size(), a) != 0) return false;
  return b.find_first_not_of(' ', a.size()) == std::string_view::npos;
}

std::int32_t values_stored() { return r.stored; }

namespace detail {

const read_failure& last_read_failure() { return failure; }

void reset_reading(reading_state& state) {
  state.in.buffer.assign(input::buffer_size, 0);
  state.in.pos = state.in.end = 0;
  state.in.exhausted = false;
  state.lookahead = reading_state::no_lookahead;
  state.ended = false;
}

void reset_reading_bytes(reading_state& state, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  state.in.buffer.assign(p, p + size);
  state.in.pos = 0;
  state.in.end = size;
  state.in.exhausted = false;
  state.lookahead = reading_state::no_lookahead;
  state.ended = false;
}

}  // namespace detail
}  // namespace textio

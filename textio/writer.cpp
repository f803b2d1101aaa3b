// The line writer: plain and formatted write requests on standard output (unit 6), and
// the hand-over of finished requests to the system.
//
// A request collects its bytes in the connection's record buffer and hands them over
// only at its finish, so a request reaches the system in one piece. On a console or a
// pipe that is one write per request; a regular file collects them in the 8192-byte
// file buffer first and is written in chunks.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "textio/connection.h"
#include "textio/platform.h"
#include "textio/textio.h"

namespace textio {
namespace {

using detail::connection;

// ---- Format texts ------------------------------------------------------------------

// One item of a parsed format text. A repeat count is already unrolled: "2e12.3" is
// two exponential items.
struct format_item {
  enum class kind { text, integer, exponential, scale, keep_open, literal };
  kind what = kind::literal;
  int w = 0;  // integer and exponential: the width; scale: the factor
  int d = 0;  // exponential: the digits after the point
  std::string literal;
};

bool is_edit(format_item::kind k) {
  return k == format_item::kind::text || k == format_item::kind::integer ||
         k == format_item::kind::exponential;
}

// Reads a format text by its grammar: "(" items separated by commas ")". Blanks are
// ignored outside quoted literals and letters may be of either case. The items:
// "a", "iW", "rEw.d" (r optional), "kP", "$" and a quoted literal, in which two
// double quotes stand for one. The comma may be left out after a scale factor and on
// either side of a literal, so "2e18.9 \" j\"" reads as "2e18.9, \" j\"".
class format_parser {
 public:
  explicit format_parser(std::string_view text) : s_(text) {}

  // The items, or false when the text is outside the grammar.
  bool parse(std::vector<format_item>& items) {
    items.clear();
    if (!take('(')) return false;
    int scale = 0;
    // What the last token was: the parenthesis, a comma, an item that needs a comma
    // after it, or a literal or scale factor, after which the comma may be left out.
    enum class last { open, comma, item, loose_item } state = last::open;
    for (;;) {
      skip_blanks();
      if (at_end()) return false;
      char c = s_[pos_];
      if (c == ')') {
        if (state == last::comma) return false;
        ++pos_;
        skip_blanks();
        return at_end();
      }
      if (c == ',') {
        if (state == last::open || state == last::comma) return false;
        ++pos_;
        state = last::comma;
        continue;
      }
      if (state == last::item && c != '"') return false;
      if (c == '"') {
        format_item item;
        item.what = format_item::kind::literal;
        if (!quoted(item.literal)) return false;
        items.push_back(std::move(item));
        state = last::loose_item;
      } else if (c == '$') {
        ++pos_;
        items.emplace_back().what = format_item::kind::keep_open;
        state = last::item;
      } else {
        bool loose = false;
        if (!counted_item(items, scale, loose)) return false;
        state = loose ? last::loose_item : last::item;
      }
    }
  }

 private:
  // "a", "iW", "rEw.d" or "kP", with an optional count in front. loose: it was a
  // scale factor.
  bool counted_item(std::vector<format_item>& items, int& scale, bool& loose) {
    int sign = 0;
    if (peek() == '-' || peek() == '+') {
      sign = peek() == '-' ? -1 : 1;
      ++pos_;
    }
    int count = 0;
    bool has_count = number(count);
    if (sign != 0 && !has_count) return false;
    char letter = lower(peek());
    if (letter == 0) return false;
    ++pos_;
    if (letter == 'p') {
      if (!has_count) return false;
      scale = sign < 0 ? -count : count;
      format_item& item = items.emplace_back();
      item.what = format_item::kind::scale;
      item.w = scale;
      loose = true;
      return true;
    }
    if (sign != 0) return false;  // only a scale factor has a sign
    if (has_count && count == 0) return false;
    int repeat = has_count ? count : 1;
    format_item item{};
    if (letter == 'a') {
      item.what = format_item::kind::text;
    } else if (letter == 'i') {
      item.what = format_item::kind::integer;
      if (!number(item.w) || item.w == 0) return false;
    } else if (letter == 'e') {
      item.what = format_item::kind::exponential;
      if (!number(item.w) || item.w == 0 || !take('.') || !number(item.d)) return false;
      // The numeric editing knows the E edit under the scale factor 1 only, the one
      // every format text of the program asks for ("1p" before its E edits). Any other
      // scale factor is refused with the text, rather than printed in a wrong form.
      if (scale != 1) return false;
    } else {
      return false;
    }
    for (int i = 0; i < repeat; ++i) items.push_back(item);
    return true;
  }

  // Digits, blanks between them ignored. False when there is no digit; a number of more
  // than four digits is outside the grammar too (no count or width of the program is
  // anywhere near that).
  bool number(int& value) {
    skip_blanks();
    int digits = 0;
    value = 0;
    while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (++digits > 4) return false;
      value = value * 10 + (s_[pos_] - '0');
      ++pos_;
      skip_blanks();
    }
    return digits > 0;
  }

  bool quoted(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      if (at_end()) return false;
      char c = s_[pos_++];
      if (c == '"') {
        if (at_end() || s_[pos_] != '"') return true;
        ++pos_;  // a doubled quote stands for one
      }
      out.push_back(c);
    }
  }

  bool take(char c) {
    skip_blanks();
    if (at_end() || lower(s_[pos_]) != c) return false;
    ++pos_;
    return true;
  }
  char peek() {
    skip_blanks();
    return at_end() ? 0 : s_[pos_];
  }
  static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
  void skip_blanks() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  bool at_end() const { return pos_ >= s_.size(); }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- The request under way ---------------------------------------------------------

struct write_request {
  bool active = false;
  bool formatted = false;
  bool first_item_written = false;  // plain: the blank before the first text is written
  bool any_item = false;
  bool keep_open = false;  // the "$" mark
  std::vector<format_item> items;  // the format text, read
  std::size_t pos = 0;             // the walk: the next format item
  std::string format;              // the text that items were read from
  connection* out = nullptr;
};

write_request& request() {
  static write_request r;
  return r;
}

// A request that the program's own code got wrong (a format text outside the grammar,
// an item its format text has no edit for). The program never makes one; should it,
// it stops with a clear message instead of writing something half right.
[[noreturn]] void refuse(const char* what, std::string_view format) {
  std::string reason = what;
  if (!format.empty()) {
    reason += ": ";
    reason += format;
  }
  request().active = false;
  report_without_place(reason);
}

// The record buffer grows by whole multiples of its size, from 512 bytes.
char* grow_record(std::string& record, std::size_t more) {
  std::size_t need = record.size() + more;
  if (need > record.capacity()) {
    std::size_t room = record.capacity() < 512 ? 512 : record.capacity();
    while (room < need) room *= 2;
    record.reserve(room);
  }
  std::size_t at = record.size();
  record.resize(need);
  return record.data() + at;
}

void append(std::string_view bytes) {
  char* p = grow_record(request().out->record, bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

// Moves the walk through literals, scale factors and "$" up to the next edit or the
// end of the format text.
void walk_to_edit() {
  auto& r = request();
  while (r.pos < r.items.size() && !is_edit(r.items[r.pos].what)) {
    const format_item& item = r.items[r.pos++];
    // A scale factor needs nothing here: every E edit was checked to stand under 1P
    // when the text was read.
    if (item.what == format_item::kind::literal) append(item.literal);
    else if (item.what == format_item::kind::keep_open) r.keep_open = true;
  }
}

// The edit that takes the next item: the walk goes to it, checks its kind and passes it.
const format_item& take_edit(format_item::kind k) {
  auto& r = request();
  walk_to_edit();
  if (r.pos >= r.items.size() || r.items[r.pos].what != k)
    refuse("Write item does not match its format text", r.format);
  return r.items[r.pos++];
}

void start_item() {
  auto& r = request();
  if (!r.active) refuse("Write item outside a write request", {});
  r.any_item = true;
}

// After each item the walk stops before the next edit or at the end, so a literal or
// a "$" behind the last edit is done before the finish.
void end_item() { walk_to_edit(); }

void put_exponential(const format_item& e, double value) {
  char* field = grow_record(request().out->record, static_cast<std::size_t>(e.w));
  edit_exponential(value, e.w, e.d, detail::properties().minus_zero, field);
}

// ---- Hand-over to the system --------------------------------------------------------

// A regular file's buffer is written out at a record end once it holds this much; a
// hand-over of more than this that finds the buffer empty goes to the file directly.
constexpr std::size_t file_chunk = 4096;
// Bytes refused by a write that may be taken later (a full disk) wait at most up to
// this count; beyond it they are given up, so an output that stays full cannot make
// the program grow without end.
constexpr std::size_t max_waiting = std::size_t{1} << 20;

// Writes bytes, as much as the system takes; returns the count taken. lost: the
// system refused for good (a closed pipe, a handle that is not open), and whatever is
// still waiting for this output is to be dropped.
std::size_t write_out(int fd, const char* bytes, std::size_t size, bool& lost) {
  std::size_t done = 0;
  while (done < size) {
    long n = platform::write_some(fd, bytes + done, size - done);
    if (n <= 0) {
      // A write that takes nothing is treated as one that may succeed later.
      lost = n < 0 && !platform::write_may_succeed_later(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void drop_waiting(connection& c) {
  c.file_buffered = 0;
  c.record.clear();
}

// Writes out the waiting bytes of the file buffer. True when it is empty afterwards.
bool drain_file_buffer(connection& c) {
  if (c.file_buffered == 0) return true;
  bool lost = false;
  std::size_t n = write_out(c.fd, c.file_buffer.data(), c.file_buffered, lost);
  if (lost) {
    drop_waiting(c);
    return true;
  }
  std::memmove(c.file_buffer.data(), c.file_buffer.data() + n, c.file_buffered - n);
  c.file_buffered -= n;
  return c.file_buffered == 0;
}

// Writes the record buffer to the system directly; what is refused stays at its front.
void send_record(connection& c) {
  if (c.record.empty()) return;
  bool lost = false;
  std::size_t n = write_out(c.fd, c.record.data(), c.record.size(), lost);
  if (lost) drop_waiting(c);
  else c.record.erase(0, n);
}

void limit_waiting(connection& c) {
  if (c.record.size() > max_waiting) c.record.clear();
}

// The finish of a request: the record buffer (any bytes refused before at its front)
// goes to the system. record_end: the request ended its record.
void hand_over(connection& c, bool record_end) {
  if (!c.regular_file) {
    send_record(c);
  } else {
    std::size_t size = c.record.size();
    // Bytes that do not fit behind those already waiting make the waiting ones go first.
    if (c.file_buffered + size > connection::file_buffer_size) {
      drain_file_buffer(c);
      // A write refused for good has dropped the record along with the waiting bytes.
      size = c.record.size();
    }
    if (c.file_buffered == 0 && size > file_chunk) {
      send_record(c);
    } else if (c.file_buffered + size <= connection::file_buffer_size) {
      std::memcpy(c.file_buffer.data() + c.file_buffered, c.record.data(), size);
      c.file_buffered += size;
      c.record.clear();
      if (record_end && c.file_buffered >= file_chunk) drain_file_buffer(c);
    }
    // Otherwise the file buffer could not be written: the new bytes wait in the record
    // behind it, in order, for the next hand-over.
  }
  limit_waiting(c);
}

}  // namespace

namespace detail {

void flush_connection(connection& c) {
  if (drain_file_buffer(c)) send_record(c);
  limit_waiting(c);
}

}  // namespace detail

// ---- Write requests ------------------------------------------------------------------

namespace {

void begin(bool formatted) {
  connection* c = detail::find_connection(unit_console_out);
  if (!c) {
    start_up();
    c = detail::find_connection(unit_console_out);
  }
  auto& r = request();
  r.active = true;
  r.formatted = formatted;
  r.first_item_written = false;
  r.any_item = false;
  r.keep_open = false;
  r.pos = 0;
  r.out = c;
}

}  // namespace

void begin_plain(place) { begin(false); }

void begin_formatted(place, std::string_view format) {
  begin(true);
  auto& r = request();
  // Lines come in runs of one format text (the echo, the roots): it is read once per run.
  if (r.format == format && !r.items.empty()) return;
  r.format.assign(format);
  if (!format_parser(format).parse(r.items)) {
    r.format.clear();
    refuse("Format text outside the grammar", format);
  }
}

void write_text(std::string_view text) {
  start_item();
  auto& r = request();
  if (!r.formatted) {
    // A plain line: one blank, then the text.
    if (!r.first_item_written) append(" ");
    r.first_item_written = true;
    append(text);
    return;
  }
  take_edit(format_item::kind::text);
  append(text);
  end_item();
}

void write_integer(std::int32_t value) {
  start_item();
  auto& r = request();
  if (!r.formatted) refuse("A plain write request takes texts only", {});
  const format_item& e = take_edit(format_item::kind::integer);
  edit_integer(value, e.w, grow_record(r.out->record, static_cast<std::size_t>(e.w)));
  end_item();
}

void write_double(double value) {
  start_item();
  if (!request().formatted) refuse("A plain write request takes texts only", {});
  put_exponential(take_edit(format_item::kind::exponential), value);
  end_item();
}

void write_complex(double re, double im) {
  start_item();
  if (!request().formatted) refuse("A plain write request takes texts only", {});
  // The real part takes the first of two E edits, the imaginary part the second.
  put_exponential(take_edit(format_item::kind::exponential), re);
  put_exponential(take_edit(format_item::kind::exponential), im);
  end_item();
}

void finish_write() {
  auto& r = request();
  if (!r.active) return;
  // A format text without items still writes what stands before its first edit.
  if (r.formatted && !r.any_item) walk_to_edit();
  if (!r.keep_open) append("\r\n");
  r.active = false;
  hand_over(*r.out, !r.keep_open);
}

}  // namespace textio

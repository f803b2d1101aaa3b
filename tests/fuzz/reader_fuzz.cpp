// Fuzz target: the free-form reader over arbitrary bytes.
//
// The first byte of an input chooses the shape of the read requests, the rest is what
// the unit holds:
//   bits 0-2  items per request, 1 to 8
//   bits 3-4  their kind: integers, doubles, texts, or a kind per item (from byte 1)
//   bits 5-6  how the bytes arrive: held in memory, or through a pipe read with a
//             buffer of 8192 bytes, of 1 byte or of a few bytes (byte 2), so that
//             tokens straddle every refill of the buffer
//   bit  7    the connection allows writing only
// With a "kind per item" byte 1 holds two bits per item (beyond 4 items they repeat)
// and the text length; byte 2 is read only for the small-buffer pipe.
//
// The same bytes are read twice, on a fresh connection each time: once by requests
// with a status, the way the integer prompt reads, going on after every failure until
// the end of the input; once by requests without one, which end in the fatal error
// report. The report is replaced here (this file defines its three entries, so the
// library's own are not linked in) by one that throws, so a failure unwinds back to
// the target instead of ending the process. What is checked:
//  - nothing that the sanitizers see (the items of text live in heap blocks of their
//    exact length, so a byte written past one is caught);
//  - every request that meets no end of input takes at least one byte, so a caller
//    that reads again after a failure (the integer prompt) can never spin;
//  - a status is one of the reader's status values, and after the end-of-file
//    condition every request is refused and changes no item;
//  - the count of values stored covers every item that changed and no more items
//    than the request has;
//  - the bytes read alike however they arrive: through a pipe and a buffer of any
//    size, the requests with a status give what they give over the bytes in memory;
//  - the two readings agree: the same values request by request, and the request
//    without status fails exactly where the one with status did, with the reason text
//    that belongs to that status, carrying an item number of the request.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textio/connection.h"
#include "textio/textio.h"

namespace {

// The fatal error report, thrown.
struct report {
  int status;
  std::string reason;
};

}  // namespace

namespace textio {

void report_failed_request(place, std::int32_t, std::string_view reason) {
  throw report{2, std::string(reason)};
}
void report_without_place(std::string_view reason) { throw report{2, std::string(reason)}; }
void report_failed_allocation(std::string_view, std::int32_t, std::uint64_t, int) {
  throw report{1, "allocation"};
}

}  // namespace textio

namespace {

using textio::detail::access_mode;
using textio::detail::connection;

[[noreturn]] void finding(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "reader_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

constexpr std::int32_t unit = 110;
constexpr textio::place here{"reader_fuzz", 1};
constexpr std::int32_t untouched = 0x1234567;  // a status the reader never gives

enum class item_kind { integer, real, text };

struct shape {
  int items = 1;
  item_kind kinds[8]{};
  std::size_t text_length = 3;
  int feed = 0;            // 0 memory, 1 pipe with 8192 bytes, 2 with 1 byte, 3 with a few
  std::size_t small = 1;   // the buffer of feed 3
  bool write_only = false;
};

// The items of one request, each in its own heap block.
struct items {
  explicit items(const shape& s) : s_(s) {
    for (int k = 0; k < s.items; ++k) {
      switch (s.kinds[k]) {
        case item_kind::integer: ints_[k] = 0x5A5A5A5A; break;
        case item_kind::real: reals_[k] = -1.25e-300; break;
        case item_kind::text:
          texts_[k].reset(new char[s.text_length]);
          std::memset(texts_[k].get(), 0x7f, s.text_length);
          break;
      }
    }
  }
  void read_all() {
    for (int k = 0; k < s_.items; ++k) {
      switch (s_.kinds[k]) {
        case item_kind::integer: textio::read_integer(ints_[k]); break;
        case item_kind::real: textio::read_double(reals_[k]); break;
        case item_kind::text: textio::read_text(texts_[k].get(), s_.text_length); break;
      }
    }
  }
  // How many items differ from what bytes() gave before.
  int changed(const std::string& before) const {
    const std::string now = bytes();
    int count = 0;
    std::size_t at = 0;
    for (int k = 0; k < s_.items; ++k) {
      std::size_t size = s_.kinds[k] == item_kind::integer ? 4 : s_.kinds[k] == item_kind::real ? 8 : s_.text_length;
      if (now.compare(at, size, before, at, size) != 0) ++count;
      at += size;
    }
    return count;
  }
  // The items' bytes, for comparing two readings.
  std::string bytes() const {
    std::string b;
    for (int k = 0; k < s_.items; ++k) {
      switch (s_.kinds[k]) {
        case item_kind::integer: b.append(reinterpret_cast<const char*>(&ints_[k]), 4); break;
        case item_kind::real: b.append(reinterpret_cast<const char*>(&reals_[k]), 8); break;
        case item_kind::text: b.append(texts_[k].get(), s_.text_length); break;
      }
    }
    return b;
  }

 private:
  const shape& s_;
  std::int32_t ints_[8]{};
  double reals_[8]{};
  std::unique_ptr<char[]> texts_[8];
};

// A connection on the unit whose input is the bytes, fed as the shape says. The pipe
// holds them all before the first read (the fuzzer's inputs are far below its size),
// with its writing end closed, so its end is the end of the input.
class unit_input {
 public:
  unit_input(const shape& s, const std::uint8_t* data, std::size_t size) {
    auto c = std::make_unique<connection>();
    c->unit = unit;
    c->file_name = "data_a.txt";
    c->access = s.write_only ? access_mode::write : access_mode::read;
    if (s.feed == 0) {
      textio::detail::reset_reading_bytes(c->reading, data, size);
    } else {
      int p[2];
      if (pipe(p) != 0) finding("pipe");
      fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
      std::size_t done = 0;
      while (done < size) {
        ssize_t n = write(p[1], data + done, size - done);
        if (n <= 0) finding("filling the pipe");
        done += static_cast<std::size_t>(n);
      }
      close(p[1]);
      fd_ = p[0];
      c->fd = fd_;
      textio::detail::reset_reading(c->reading);
      if (s.feed == 2) c->reading.in.buffer.resize(1);
      if (s.feed == 3) c->reading.in.buffer.resize(s.small);
    }
    textio::detail::add_connection(std::move(c));
  }
  ~unit_input() {
    textio::detail::remove_connection(unit);
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

// What one request came to.
struct request_outcome {
  std::string values;
  std::int32_t stored = 0;          // values_stored() after it
  std::int32_t status = untouched;  // with a status: as the reader left it
  bool reported = false;            // without: the report was made
  std::string reason;
};

// Reads the whole input with requests of the shape, with or without a status, up to
// the end of the input (with a status) or the report (without).
std::vector<request_outcome> read_through(const shape& s, const std::uint8_t* data, std::size_t size,
                                          bool with_status) {
  unit_input in(s, data, size);
  std::vector<request_outcome> done;
  // A request that meets no end of input takes at least one byte, so the bytes bound
  // the requests; one more finds the end, and one after it must be refused.
  const std::size_t most = size + 2;
  bool ended = false;
  for (std::size_t k = 0;; ++k) {
    if (k > most) finding("requests that take no input", std::to_string(k) + " requests");
    items it(s);
    const std::string before = it.bytes();
    request_outcome o;
    std::int32_t status = untouched;
    try {
      textio::begin_read(unit, here, with_status ? &status : nullptr);
      it.read_all();
      textio::finish_read();
    } catch (const report& r) {
      o.reported = true;
      o.reason = r.reason;
      if (r.status != 2) finding("report of the wrong kind", r.reason);
    }
    o.values = it.bytes();
    o.status = status;
    o.stored = textio::values_stored();
    // Every item whose bytes changed got a value, and no request stores more values
    // than it has items.
    if (o.stored < it.changed(before) || o.stored > s.items)
      finding("values stored miscounted", std::to_string(o.stored));
    if (with_status) {
      if (o.reported) finding("report for a request with a status", o.reason);
      if (status != untouched && status != textio::status_end_of_file &&
          status != textio::status_refused && status != textio::status_bad_value &&
          status != textio::status_write_only)
        finding("unknown status", std::to_string(status));
      if (s.write_only != (status == textio::status_write_only))
        finding("write-only connection and status disagree", std::to_string(status));
      if (!ended && status == textio::status_refused)
        finding("request refused before the end of the input");
      if (ended && status != textio::status_refused)
        finding("request after the end of the input not refused", std::to_string(status));
      if ((status == textio::status_refused || status == textio::status_write_only) &&
          o.values != before)
        finding("refused request changed an item");
      done.push_back(std::move(o));
      if (status == textio::status_write_only) return done;
      if (ended) return done;
      ended = status == textio::status_end_of_file || status == textio::status_refused;
    } else {
      done.push_back(std::move(o));
      if (done.back().reported) return done;
    }
  }
}

// The status that a reason text of the reader stands for, and whether its item number
// is one of the request's; 0 for a text the reader does not give.
std::int32_t status_of(const std::string& reason, int items) {
  if (reason == "End of file") return textio::status_end_of_file;
  if (reason == "Cannot read from file opened for WRITE") return textio::status_write_only;
  if (reason == "Error during floating point read") return textio::status_bad_value;
  static const char* const numbered[] = {
      "Bad integer for item %d in list input",        "Integer overflow while reading item %d",
      "Zero repeat count in item %d of list input",   "Repeat count overflow in item %d of list input",
      "Bad real number in item %d of list input",     "Invalid string input in item %d",
  };
  for (const char* f : numbered) {
    for (int k = 1; k <= items; ++k) {
      char text[96];
      std::snprintf(text, sizeof text, f, k);
      if (reason == text) return textio::status_bad_value;
    }
  }
  return 0;
}

shape shape_of(const std::uint8_t*& data, std::size_t& size) {
  shape s;
  const std::uint8_t head = data[0];
  ++data;
  --size;
  s.items = (head & 7) + 1;
  const int kind_bits = (head >> 3) & 3;
  s.feed = (head >> 5) & 3;
  s.write_only = (head & 0x80) != 0;
  std::uint8_t per_item = 0;
  if (kind_bits == 3 && size > 0) {
    per_item = data[0];
    ++data;
    --size;
  }
  if (s.feed == 3 && size > 0) {
    s.small = 2 + data[0] % 14;
    ++data;
    --size;
  }
  static const std::size_t lengths[] = {3, 1, 8, 3};
  for (int k = 0; k < s.items; ++k) {
    int kind = kind_bits;
    if (kind_bits == 3) kind = ((per_item >> (2 * (k % 4))) & 3) % 3;
    s.kinds[k] = static_cast<item_kind>(kind);
  }
  if (kind_bits == 3) s.text_length = lengths[(per_item >> 6) & 3];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const shape s = shape_of(data, size);

  const auto with = read_through(s, data, size, true);
  const auto without = read_through(s, data, size, false);

  // However the bytes arrive, whatever buffer they pass through, they read alike.
  if (s.feed != 0) {
    shape in_memory = s;
    in_memory.feed = 0;
    const auto reference = read_through(in_memory, data, size, true);
    if (reference.size() != with.size()) finding("the feed changes the number of requests");
    for (std::size_t k = 0; k < with.size(); ++k) {
      if (reference[k].values != with[k].values || reference[k].status != with[k].status ||
          reference[k].stored != with[k].stored)
        finding("the feed changes request", std::to_string(k + 1));
    }
  }

  // Request by request the same values, up to the first failure of the reading with a
  // status, where the reading without one must have ended with the matching reason.
  std::size_t k = 0;
  for (; k < with.size(); ++k) {
    if (k >= without.size()) finding("reading without status ended early");
    const auto& w = with[k];
    const auto& o = without[k];
    if (w.values != o.values || w.stored != o.stored)
      finding("the two readings differ in request", std::to_string(k + 1));
    if (w.status == untouched) {
      if (o.reported) finding("report where the reading with status succeeded", o.reason);
      continue;
    }
    if (!o.reported) finding("no report where the reading with status failed", std::to_string(w.status));
    std::int32_t expected = w.status == textio::status_refused ? textio::status_end_of_file : w.status;
    if (status_of(o.reason, s.items) != expected)
      finding("reason text and status disagree", o.reason + " / " + std::to_string(w.status));
    if (k + 1 != without.size()) finding("reading without status went on after its report");
    return 0;
  }
  finding("reading with status ended without a failure");
}

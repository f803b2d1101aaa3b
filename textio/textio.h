// The text input and output layer of the program.
//
// Every console or file transfer is one request on one unit: begun with its place,
// given its items in order, then finished. Requests never overlap. What this layer
// offers:
//  - the line writer: plain and formatted write requests on standard output (unit 6),
//    every record ended by CR LF, a prompt leaving its record open;
//  - the free-form reader: read requests on the console (unit 5) or a data file,
//    taking 32-bit integers, doubles or one text of fixed length;
//  - the numeric fields of formatted lines (the I and the 1P E edits);
//  - the data files: open a file by name on a unit, close the unit;
//  - the fatal error report, the only early end of the program;
//  - the start and the end of the program, at which every connection is flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace textio {

// Units of the connection table.
inline constexpr std::int32_t unit_console_in = 5;
inline constexpr std::int32_t unit_console_out = 6;

// Where a statement of the program stands: the build's source name and a line. It is
// shown only by the fatal error report.
struct place {
  std::string_view source;
  std::int32_t line;
};

// ---- Start and end of the program -------------------------------------------------

// Makes the connections of units 5 and 6, switches standard output and the error
// stream to untranslated byte mode, and arranges that every connection is flushed and
// closed when the program ends, normally or through a fatal error report.
void start_up();

// The two properties that the process entry fixes for the whole run: whether a fatal
// error report ends with a stack trace, and whether a negative zero is printed with
// its minus sign. Both are off until set.
void set_properties(bool backtrace, bool minus_zero);

// ---- Line writer (unit 6) ---------------------------------------------------------

void begin_plain(place at);
// format: one of the program's format texts, e.g. "(a, i3, a, 1p, e18.9)".
void begin_formatted(place at, std::string_view format);
void write_text(std::string_view text);
void write_integer(std::int32_t value);
void write_double(double value);
void write_complex(double re, double im);
void finish_write();

// Hands every connection's waiting bytes to the system; ends no record.
void flush_all();

// ---- Free-form reader ---------------------------------------------------------------

// Status values of a read request that asks for one. Success leaves the status as the
// caller set it.
inline constexpr std::int32_t status_end_of_file = -1;
inline constexpr std::int32_t status_refused = 5001;    // the unit's input ended before
inline constexpr std::int32_t status_write_only = 5007; // the connection allows writing only
inline constexpr std::int32_t status_bad_value = 5010;

// status: where the outcome goes, or nullptr for a request that ends the program
// through the fatal error report when it fails.
void begin_read(std::int32_t unit, place at, std::int32_t* status);
void read_integer(std::int32_t& item);
void read_double(double& item);
void read_text(char* item, std::size_t length);
void finish_read();

// How many items of the latest read request received a value, read or copied from a
// repeated one; items left unchanged (null values, after a "/", after a failure) do not
// count. A request that succeeds with fewer values than items gave the caller nothing
// for the rest.
std::int32_t values_stored();

// Blank-padded byte comparison: the shorter text, filled up with blanks to the length
// of the longer one, equals it byte for byte.
bool texts_equal(std::string_view a, std::string_view b);

// ---- Numeric editing ----------------------------------------------------------------

// The I edit: exactly w bytes (asterisks when the value does not fit).
void edit_integer(std::int32_t value, int w, char* field);
// The E edit under the scale factor 1: exactly w bytes, d digits after the point.
// minus_zero: whether a negative zero shows its minus sign.
void edit_exponential(double value, int w, int d, bool minus_zero, char* field);

// ---- Data files ---------------------------------------------------------------------

// Connects the named file (trailing blanks cut) to the unit: read-write, else read
// only, else write only; a missing file is created empty. Does not return when the
// file can be opened in no way (fatal error report, exit status 2).
void open_data_file(std::int32_t unit, std::string_view name, place at);
// Disconnects the unit; the file stays unchanged. A unit not connected is left alone.
void close_unit(std::int32_t unit, place at);

// ---- Fatal error report -------------------------------------------------------------

// A failed read request or open: place line, reason line, trace; exit status 2.
[[noreturn]] void report_failed_request(place at, std::int32_t unit, std::string_view reason);
// The reason line and the trace alone; exit status 2.
[[noreturn]] void report_without_place(std::string_view reason);
// "In file '<source>', around line <line>: Error allocating <bytes> bytes: <system text>"
// and the trace; exit status 1. error_number: the system's error after the refusal.
[[noreturn]] void report_failed_allocation(std::string_view source, std::int32_t line,
                                           std::uint64_t bytes, int error_number);

}  // namespace textio

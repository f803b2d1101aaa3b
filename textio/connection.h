// The connection table: one entry per connected unit, shared by the line writer, the
// free-form reader and the data files. Internal to the text layer (and its tests).
//
// Units 5 and 6 are connected from start-up for the whole process; a data file's unit
// only between its open and its close. The reading state lives in the connection, so a
// data file is read afresh after every open while the console input keeps its state,
// its end-of-input mark included, for the whole process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace textio::detail {

enum class access_mode { read, write, read_write };

// The bytes of one input, taken through a buffer of 8192 bytes that is scanned in
// place and refilled from its connection's handle when it runs dry, so that no input is
// ever loaded whole. Each refill takes what one read of the system gives: a regular file
// fills the buffer, a terminal gives a line at a time, a pipe what has been written to
// it. A connection without a handle (fd < 0) reads a fixed byte string held in the
// buffer instead: the in-memory input of the tests.
//
// Nothing of a value is kept beyond the buffer: the value readers gather what they need
// of a token (the first bytes of a text, the significant digits of a number, counts) as
// they pass over it, so memory stays bounded however long a token or a line is.
struct input {
  static constexpr std::size_t buffer_size = 8192;
  std::vector<unsigned char> buffer;
  std::size_t pos = 0;     // next byte to take
  std::size_t end = 0;     // bytes valid in buffer
  bool exhausted = false;  // the system reported the end of the input (or refused a read)
};

// The free-form reader's state on one unit.
struct reading_state {
  input in;
  // At most one character taken and put back: none, the end of the input, or a byte.
  // A byte put back is still in the buffer, just before in.pos.
  static constexpr int no_lookahead = -2;
  static constexpr int end_of_input = -1;
  int lookahead = no_lookahead;
  // Set at the first end-of-file condition on the unit; never cleared while it stays open.
  bool ended = false;
};

struct connection {
  std::int32_t unit = 0;
  // The name the fatal error report shows ("stdin", "stdout", a data file's name); none
  // while the open of a data file is still under way.
  std::optional<std::string> file_name;
  access_mode access = access_mode::read;
  // The system's handle: written by the line writer, read by the free-form reader.
  int fd = -1;
  bool regular_file = false;  // output to a regular file passes through an 8192-byte buffer
  // Bytes that write requests produced and that the system has not yet taken, the
  // current record included. Starts with room for 512 bytes and only grows. Bytes that
  // a refused write left behind stay at its front, ahead of the newer ones.
  std::string record;
  // Output to a regular file: bytes of finished requests held back until a chunk is
  // due; always older than the bytes in the record. Unused for any other output.
  static constexpr std::size_t file_buffer_size = 8192;
  std::array<char, file_buffer_size> file_buffer;
  std::size_t file_buffered = 0;
  reading_state reading;
};

// The connection of a unit, or nullptr when the unit is not connected.
connection* find_connection(std::int32_t unit);
// Adds a connection; the unit must not be connected yet.
connection& add_connection(std::unique_ptr<connection> c);
// Takes the unit's connection out of the table and frees it (its handle is the
// caller's business).
void remove_connection(std::int32_t unit);
// The end of the program: every connection flushed, data file handles closed; the
// standard handles stay open for the system to close.
void close_all_connections();

// A reading state at the beginning of the input of its connection's handle.
void reset_reading(reading_state& state);
// A reading state over a fixed byte string (tests and fuzzing), for a connection without
// a handle.
void reset_reading_bytes(reading_state& state, const void* bytes, std::size_t size);

// Hands the waiting output bytes of a connection to the system (the writer's own).
void flush_connection(connection& c);
// The same for every connection in the table; ends no record.
void flush_all_connections();

// The properties that the process entry fixes for the whole run (set_properties).
struct run_properties {
  bool backtrace = false;   // a fatal error report ends with the stack trace
  bool minus_zero = false;  // a negative zero is printed with its minus sign
};
const run_properties& properties();

}  // namespace textio::detail

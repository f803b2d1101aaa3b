// What the two system runs share: the places of their statements, the byte counts
// and heap requests of their arrays, and the lines they write. Internal to driver/.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/texts.h"
#include "textio/textio.h"

namespace driver::run {

inline constexpr std::int32_t unit_a = 110;  // data_a.txt
inline constexpr std::int32_t unit_b = 111;  // data_b.txt

inline textio::place at(std::int32_t line) { return {texts.source_name, line}; }

// size * count * count2 in unsigned 64-bit arithmetic, or the report without a place
// when it does not fit. Both counts are at most 2^31 - 1, so their product always
// fits and only the multiplication by the element size can overflow.
inline std::uint64_t byte_count(std::uint64_t size, std::uint64_t count, std::uint64_t count2) {
  const std::uint64_t elements = count * count2;
  if (elements > UINT64_MAX / size)
    textio::report_without_place(
        "Integer overflow when calculating the amount of memory to allocate");
  return elements * size;
}

// One heap request. A refusal ends the program with exit status 1 and the place of the
// allocation statement. An empty array may legitimately come back as a null pointer;
// it is never dereferenced.
template <typename T>
T* allocate(std::uint64_t bytes, std::int32_t line) {
  errno = 0;
  void* p = bytes <= SIZE_MAX ? std::malloc(static_cast<std::size_t>(bytes)) : nullptr;
  if (p == nullptr && bytes != 0) {
    const int error = errno != 0 ? errno : ENOMEM;
    textio::report_failed_allocation(texts.source_name, line, bytes, error);
  }
  return static_cast<T*>(p);
}

inline void empty_line(std::int32_t line) {
  textio::begin_plain(at(line));
  textio::finish_write();
}

inline void plain_line(std::int32_t line, std::string_view text) {
  textio::begin_plain(at(line));
  textio::write_text(text);
  textio::finish_write();
}

// The heading of equation i: the text and i in three columns.
inline void equation_heading(std::int32_t line, std::int32_t i) {
  textio::begin_formatted(at(line), "(a, i3)");
  textio::write_text(texts.equation_heading);
  textio::write_integer(i);
  textio::finish_write();
}

}  // namespace driver::run

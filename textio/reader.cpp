#include "textio/connection.h"
#include "textio/textio.h"
// (to be written)
namespace textio {
void begin_read(std::int32_t, place, std::int32_t*) {}
void read_integer(std::int32_t&) {}
void read_double(double&) {}
void read_text(char*, std::size_t) {}
void finish_read() {}
bool texts_equal(std::string_view, std::string_view) { return false; }
namespace detail {
void reset_reading(reading_state&, int, bool) {}
void reset_reading_bytes(reading_state&, const void*, std::size_t) {}
}  // namespace detail
}  // namespace textio

#include "textio/connection.h"
#include "textio/textio.h"
// (to be written)
namespace textio {
void start_up() {}
void set_properties(bool, bool) {}
void begin_plain(place) {}
void begin_formatted(place, std::string_view) {}
void write_text(std::string_view) {}
void write_integer(std::int32_t) {}
void write_double(double) {}
void write_complex(double, double) {}
void finish_write() {}
void flush_all() {}
namespace detail {
void flush_connection(connection&) {}
}  // namespace detail
}  // namespace textio

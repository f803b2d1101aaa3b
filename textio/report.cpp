#include <cstdlib>

#include "textio/connection.h"
#include "textio/textio.h"
// (to be written)
namespace textio {
void report_failed_request(place, std::int32_t, std::string_view) { std::abort(); }
void report_without_place(std::string_view) { std::abort(); }
void report_failed_allocation(std::string_view, std::int32_t, std::uint64_t, int) { std::abort(); }
}  // namespace textio

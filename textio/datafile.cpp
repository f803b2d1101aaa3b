#include "textio/connection.h"
#include "textio/textio.h"
// (to be written)
namespace textio {
void open_data_file(std::int32_t, std::string_view, place) {}
void close_unit(std::int32_t, place) {}
}  // namespace textio

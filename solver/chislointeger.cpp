// The integer prompt: reads one 32-bit integer from the console. After input that gives
// no integer it writes its error line and reads again; the caller's prompt is not
// repeated, so the user types the next attempt on the line below the error line.
#include <cstdint>

#include "solver/sub.h"
#include "textio/textio.h"

namespace sub {

std::int32_t ierror = 0;

std::int32_t chislointeger() {
  const textio::place request{build.source_name, 15};
  const textio::place error_line{build.source_name, 17};
  for (;;) {
    ierror = 0;
    std::int32_t value = 0;
    textio::begin_read(textio::unit_console_in, request, &ierror);
    textio::read_integer(value);
    textio::finish_read();
    const bool stored = textio::values_stored() == 1;

    // The end of the console input: no attempt can succeed any more (every later
    // request would be refused), so stop the program the way every other console
    // read does at the end of its input, with this request's place.
    if (ierror == textio::status_end_of_file || ierror == textio::status_refused)
      textio::report_failed_request(request, textio::unit_console_in, "End of file");

    // A request can also succeed without storing anything (a null value, a repeat
    // count followed by a separator, a "/" first): that is no integer either.
    if (ierror == 0 && stored) return value;

    textio::begin_plain(error_line);
    textio::write_text(build.bad_input);
    textio::finish_write();
  }
}

}  // namespace sub

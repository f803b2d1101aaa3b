// What the free-form reader shows of itself to the rest of the text layer and to its
// tests. Internal to the text layer.
#pragma once

#include <cstdint>
#include <string>

namespace textio::detail {

// How the latest read request ended when it failed or met the end of its input.
struct read_failure {
  std::int32_t status = 0;  // the status it gives (-1, 5001, 5007, 5010); 0: no failure
  std::int32_t item = 0;    // the item counter at the failure (0 before the first item)
  std::string reason;       // the reason text the fatal error report would show
};

// The failure of the latest read request; status 0 and an empty reason when the request
// has not failed (so far). It is cleared when a request begins.
const read_failure& last_read_failure();

}  // namespace textio::detail

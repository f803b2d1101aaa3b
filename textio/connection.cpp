#include "textio/connection.h"

#include <algorithm>

#include "textio/platform.h"

namespace textio::detail {
namespace {

// At most four units are ever connected at once (5, 6 and one data file), so a plain
// vector searched front to back is all the table needs.
std::vector<std::unique_ptr<connection>>& table() {
  static std::vector<std::unique_ptr<connection>> connections;
  return connections;
}

}  // namespace

connection* find_connection(std::int32_t unit) {
  for (auto& c : table())
    if (c->unit == unit) return c.get();
  return nullptr;
}

connection& add_connection(std::unique_ptr<connection> c) {
  table().push_back(std::move(c));
  return *table().back();
}

void remove_connection(std::int32_t unit) {
  auto& t = table();
  t.erase(std::remove_if(t.begin(), t.end(), [unit](const auto& c) { return c->unit == unit; }),
          t.end());
}

void close_all_connections() {
  for (auto& c : table()) {
    flush_connection(*c);
    // Standard input, standard output and the error stream stay open for the system.
    if (c->fd > 2) platform::close_handle(c->fd);
    c->fd = -1;
  }
  table().clear();
}

}  // namespace textio::detail

#include "textio/textio.h"
// (to be written)
namespace textio {
void edit_integer(std::int32_t, int w, char* field) {
  for (int i = 0; i < w; ++i) field[i] = '?';
}
void edit_exponential(double, int w, int, bool, char* field) {
  for (int i = 0; i < w; ++i) field[i] = '?';
}
}  // namespace textio

#include "textio/textio.h"
#include "textio/connection.h"
// (to be written)
void textio::start_up() {}
void textio::set_properties(bool, bool) {}

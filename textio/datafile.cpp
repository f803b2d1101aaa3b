#include "textio/textio.h"
#include "textio/connection.h"
// (to be written)

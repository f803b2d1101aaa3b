#include "textio/connection.h"
// (to be written)

#include "solver/sub.h"
// (to be written)

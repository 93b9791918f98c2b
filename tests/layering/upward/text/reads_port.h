// A spaced directive is an include too.
#  include "port/state.h"
#include "platform/device.h"
// #include "port/state.h" in a comment is none

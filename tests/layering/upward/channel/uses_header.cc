#include "orvixport/api.h"
#include "text/strings.h"

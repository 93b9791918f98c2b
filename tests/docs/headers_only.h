/* Both public headers alone, for the compile checks. */
#include <orvixport/orvixport.h>
#include <orvixport/status.h>

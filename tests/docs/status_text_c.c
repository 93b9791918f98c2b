/* The status header compiled as C: the test compares its answers with the
 * C++ build's. */
#include <orvixport/status.h>

const char* status_text_from_c(int status, const char* call);
const char* status_name_from_c(int status);

const char* status_text_from_c(int status, const char* call) { return orvixport_status_text(status, call); }
const char* status_name_from_c(int status) { return orvixport_status_name(status); }

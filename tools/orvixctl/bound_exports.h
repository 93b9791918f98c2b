// The export table bound to the real library (liborvixport).
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_BOUND_EXPORTS_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_BOUND_EXPORTS_H_

#include "tools/orvixctl/export_table.h"

namespace orvix::tools {

ExportTable BoundExports();

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_BOUND_EXPORTS_H_

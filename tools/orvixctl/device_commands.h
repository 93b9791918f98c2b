// `orvixctl device status [DIR]` and `orvixctl device stop [DIR]`: what a
// device holds and whether its host runs, and ending that host. Both reach
// the live window through the library (OrvixPort_IsOpen, and
// OrvixPort_CloseOrvix to ask the host to leave) and find the host's
// processes by the program the registry's Path_EXE names and by the
// device's window sockets they listen on (a host started by hand).
//
// status exits 0 when a host window is live, 1 when none is, 3 when the
// device folder is missing or unusable; stop exits 0 once no host window
// and no process of the program remain, 1 when one does.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_DEVICE_COMMANDS_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_DEVICE_COMMANDS_H_

#include <cstdio>

#include "tools/orvixctl/export_table.h"

namespace orvix::tools {

int DeviceStatus(const ExportTable& exports, bool json, std::FILE* out);

// Asks the host to leave (OrvixPort_CloseOrvix), waits up to `graceMs` for
// its processes to end, then ends the ones left (SIGTERM, then SIGKILL).
int DeviceStop(const ExportTable& exports, int graceMs, std::FILE* out);

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_DEVICE_COMMANDS_H_

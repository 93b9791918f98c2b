/*
 * Runs one export at a time on a fresh simulated device and host with at most one fault armed, and
 * works out which statuses that fault may lead to. The case table supplies the call, its situation
 * and its normal status; RunOnce sets up the situation, arms the fault, makes the call and reads
 * the outcome from the device's trace, which AllowedStatuses then turns into a set. The port
 * state, the connection and the current device are shared by the whole process, so runs must not
 * overlap, and each one cleans up before returning.
 */
#include "tests/fault_sweep/sweep_support.h"

#include <climits>
#include <string_view>

#include "channel/connection_state.h"
#include "channel/host_contract.h"
#include "orvixport/orvixport.h"
#include "port/port_state.h"
#include "text/default_code_page.h"

namespace orvix::testing {

namespace {

using platform::DWORD;
using platform::SimDevice;
using channel::SimHost;
using Reply = SimHost::Reply;

// The registry and the port state get this path, the simulated host and the connection its
// directory. The two constants must stay in step, or the port would look for the host in one place
// and find it in another.
constexpr char16_t kExePath[] = u"\\Program Files\\Orvix\\Orvix.exe";
constexpr char16_t kInstallDir[] = u"\\Program Files\\Orvix";

// The buffer lives only for this call and its text is dropped: the sweep judges the status alone.
int CallGetString() {
  char text[64] = {};
  return OrvixPort_GetString("0", 40, text);
}

int CallPositionStreet() {
  char16_t street[1001] = {};
  return OrvixPort_PositionStreet(street);
}

// The host's answer to every request, by command letter.
Reply Answer(std::string_view request) {
  // Must come first, since request[0] on an empty view is undefined.
  if (request.empty()) return Reply::Bytes("A\n");
  switch (request[0]) {
    case 'F': return Reply::Bytes("G|ok\n");
    // The literal is split because a hex escape takes every hex digit that follows: without the
    // break the 'a' would become part of \xA7.
    case 'e': return Reply::Bytes("A|Carrer de Proven\xC3\xA7" "a\n");
    default: return Reply::Bytes("A\n");
  }
}

// Turns the error of a failed write into the positive status it may surface as. 1460 stays 1460,
// while 0 and values above INT_MAX, such as 0x80000000, become 31; the result therefore fits an
// int and can be negated.
int WriteStatus(DWORD error) {
  return (error == 0 || error > static_cast<DWORD>(INT_MAX)) ? 31 : static_cast<int>(error);
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Bracketed words in a name only tell apart several cases of one export.
const std::vector<ExportCase>& AllExports() {
  using S = Situation;
  // The narrow texts come in two encodings: "H\xE9" and "Espa\xF1" hold single code page 1252
  // bytes, "Caf\xC3\xA9" and "H\xC3\xB6me" hold UTF-8. Changing one to the other changes which
  // conversion path the sweep reaches.
  static const std::vector<ExportCase> cases = {
      {"OrvixPort_Init", S::kHostRunning, [] { return OrvixPort_Init(); }, 0},
      {"OrvixPort_Init (host started)", S::kHostStartable, [] { return OrvixPort_Init(); }, 0},
      {"OrvixPort_IsOpen", S::kHostRunning, [] { return OrvixPort_IsOpen(); }, 0},
      {"OrvixPort_Show", S::kConnected, [] { return OrvixPort_Show(); }, 0},
      {"OrvixPort_Minimize", S::kConnected, [] { return OrvixPort_Minimize(); }, 0},
      {"OrvixPort_Version", S::kConnected, [] { return OrvixPort_Version(); }, 4},
      {"OrvixPort_GetString", S::kConnected, CallGetString, 0},
      {"OrvixPort_GetString (connects)", S::kHostRunning, CallGetString, 0},
      {"OrvixPort_CloseOrvix", S::kConnected, [] { return OrvixPort_CloseOrvix(); }, 0},
      {"OrvixPort_Cobertura", S::kConnected, [] { return OrvixPort_Cobertura(); }, 0},
      {"OrvixPort_PositionStreet", S::kConnected, CallPositionStreet, 0},
      {"OrvixPort_PositionStreetA", S::kConnected, [] { return OrvixPort_PositionStreetA(); }, 1},
      {"OrvixPort_MessageBox", S::kConnected, [] { return OrvixPort_MessageBox(u"H\u00E9", u"Note", 0, 5); }, 0},
      {"OrvixPort_MessageBoxA", S::kConnected, [] { return OrvixPort_MessageBoxA("H\xE9", "Note", 0, 5); }, 0},
      {"OrvixPort_OpenFile", S::kConnected, [] { return OrvixPort_OpenFile(u"\\Maps\\Espa\u00F1a.map"); }, 0},
      {"OrvixPort_OpenFile (narrow)", S::kConnected, [] { return OrvixPort_OpenFile("\\Maps\\Espa\xF1" "a.map"); }, 0},
      {"OrvixPort_New_Waypoint", S::kConnected,
       [] { return OrvixPort_New_Waypoint(u"Caf\u00E9", u"corner", 41.38, 2.17, 12.5, u"cup"); }, 0},
      {"OrvixPort_New_WaypointA", S::kConnected,
       [] { return OrvixPort_New_WaypointA("Caf\xC3\xA9", "corner", 41.38, 2.17, 12.5, "cup"); }, 0},
      {"OrvixPort_Delete_Waypoint", S::kConnected, [] { return OrvixPort_Delete_Waypoint(u"Caf\u00E9"); }, 0},
      {"OrvixPort_Delete_WaypointA", S::kConnected, [] { return OrvixPort_Delete_WaypointA("Caf\xC3\xA9"); }, 0},
      {"OrvixPort_CenterCoordinate", S::kConnected, [] { return OrvixPort_CenterCoordinate(1.5, -2.25, 0); }, 0},
      {"OrvixPort_ExecCommand", S::kConnected, [] { return OrvixPort_ExecCommand(-12); }, 0},
      {"OrvixPort_Goto", S::kConnected, [] { return OrvixPort_Goto(2.5, -0.25, u"H\u00F6me"); }, 0},
      {"OrvixPort_GotoA", S::kConnected, [] { return OrvixPort_GotoA(2.5, -0.25, "H\xC3\xB6me"); }, 0},
      {"OrvixPort_NewPoint_nmea", S::kConnected,
       [] { return OrvixPort_NewPoint_nmea(u"$GPGGA,123519,4807.038,N", u"ignored"); }, 0},
      {"OrvixPort_NewPoint_nmeaA", S::kConnected, [] { return OrvixPort_NewPoint_nmeaA("$GPGGA,123519,4807.038,N"); }, 0},
      {"OrvixPort_GotoRuta", S::kConnected, [] { return OrvixPort_GotoRuta(u"\\Routes\\r\u00FCte.rut"); }, 0},
      {"OrvixPort_GotoRutaA", S::kConnected, [] { return OrvixPort_GotoRutaA("\\Routes\\r.rut"); }, 0},
      {"OrvixPort_Mod_GPSini", S::kConnected, [] { return OrvixPort_Mod_GPSini(u"COM1", u"4800", u"NMEA"); }, 0},
      {"OrvixPort_Mod_GPSiniA", S::kConnected, [] { return OrvixPort_Mod_GPSiniA("COM1", "4800", "NMEA"); }, 0},
      // The shared-file transport, for the three kinds of reply reading.
      {"OrvixPort_OpenFile (files)", S::kFileTransport, [] { return OrvixPort_OpenFile(u"\\Maps\\a.map"); }, 0},
      {"OrvixPort_GetString (files)", S::kFileTransport, CallGetString, 0},
      {"OrvixPort_PositionStreet (files)", S::kFileTransport, CallPositionStreet, 0},
  };
  return cases;
}

// Both sweeps count nth from 1. The error matters only for kFailCall, and kNone arms nothing,
// whatever the other arguments are.
RunResult RunOnce(const ExportCase& c, FaultKind kind, int nth, DWORD error) {
  // Drops whatever an earlier test left behind, so that the run starts like a fresh process.
  port::ResetStateForTesting();
  RunResult result;
  SimDevice device;
  platform::Device* previous = platform::SetCurrentDevice(&device);
  {
    device.SetSystemCodePages(1252, 437);
    device.SetRegistryString(channel::kRegistryKey, channel::kRegistryPathValue, kExePath);
    // The host works on the device, so it lives in the inner block and is gone before the device
    // stops being current and is destroyed.
    SimHost host(device, kInstallDir);
    host.SetResponder(Answer);
    channel::ConnectionState& state = channel::Connection();
    switch (c.situation) {
      case Situation::kConnected:
      case Situation::kFileTransport:
        // Fills in by hand what connecting would have recorded, so the export starts with its
        // request and the sweep does not fail the connecting calls again.
        state.hostWindow = host.Start();
        text::SetDefaultCodePage(65001);
        // The length plus one copies the terminating zero too.
        std::char_traits<char16_t>::copy(port::State().exePath, kExePath, std::char_traits<char16_t>::length(kExePath) + 1);
        std::char_traits<char16_t>::copy(state.exeDir, kInstallDir,
                                         std::char_traits<char16_t>::length(kInstallDir) + 1);
        // The one difference between the two connected situations: false sends the requests over
        // the shared files.
        state.queueTransport = c.situation == Situation::kConnected;
        break;
      // The window that Start returns is left unrecorded on purpose: the export has to find it
      // itself.
      case Situation::kHostRunning: host.Start(); break;
      case Situation::kHostStartable: host.StartOnLaunch(2); break;
    }
    // The set-up may have made calls of its own; clearing here leaves only what happens from the
    // export's call on. The fault is armed afterwards for the same reason, so that it cannot hit
    // the set-up.
    device.ClearTrace();
    if (kind == FaultKind::kFailCall) device.FailNthCall(nth, error);
    if (kind == FaultKind::kRefuseBlock) device.RefuseAllocation(nth);
    // The virtual clock need not stand at zero after the set-up, so the time taken is a
    // difference.
    const uint64_t start = device.Now();

    result.status = c.call();

    result.elapsedMs = device.Now() - start;
    // False once nth is past the last call or block: an export that makes seven platform calls
    // gives false for nth 8, which ends its sweep.
    result.faultFired = device.FaultsFired() > 0;
    for (const platform::SimCall& call : device.FullTrace()) {
      // Calls made by the simulated host are not the export's, so they enter neither the trace nor
      // the write statuses.
      if (call.fromHost) continue;
      result.trace.push_back(call.ToString());
      if (call.injected) {
        result.faultOp = call.op;
        result.faultError = call.error;
      }
      // Takes in writes that failed without being the injected call, such as one that follows a
      // refused queue. Both signs are kept: error 1460 allows 1460 and -1460.
      if (call.op == "WriteMsgQueue" && !call.ok) {
        result.writeStatuses.insert(WriteStatus(call.error));
        result.writeStatuses.insert(-WriteStatus(call.error));
      }
    }
    // Counted before the state is reset, while the device still exists and the connection still
    // has its handles. Comparing open with held is what reveals a leak: two open queues are right
    // only if both pointers are set.
    result.open = device.OpenHandles();
    result.held.queues = (state.txQueue != nullptr ? 1 : 0) + (state.rxQueue != nullptr ? 1 : 0);
    result.held.events = state.replyEvent != nullptr ? 1 : 0;
    result.deadlocks = device.Deadlocks();
  }
  // The device is a local, so it must stop being current before the function returns. The reset
  // after it keeps the dead device's handles and window out of the next run.
  platform::SetCurrentDevice(previous);
  port::ResetStateForTesting();
  return result;
}

std::set<int> AllowedStatuses(const ExportCase& c, const RunResult& run) {
  // The normal status stays allowed after a fault, since a retry or a fallback may absorb it.
  std::set<int> allowed = {c.normalStatus};
  // With no fault fired there is no excuse, so the last run of every sweep must end normally.
  if (!run.faultFired) return allowed;
  const std::string& op = run.faultOp;
  const bool files = c.situation == Situation::kFileTransport;
  auto add = [&allowed](std::initializer_list<int> statuses) { allowed.insert(statuses); };
  if (op == "Allocate") {
    add({14});
  } else if (op == "RegOpenKeyExW" || op == "RegQueryValueExW") {
    add({4});
  } else if (op == "FindWindowW") {
    add({1, 6});  // no window: Init starts the host (which fails here); IsOpen reports none
  } else if (op == "ShellExecuteEx") {
    add({1});
  } else if (op == "SendMessageW") {
    add({files ? 2007 : 12});  // over files the answer is ignored, but the host never heard of the request
  } else if (op == "CreateMsgQueue") {
    add({10});  // no reply queue: the read fails; no request queue: the write's error below
    // These come from the trace, because the status depends on the error the later write met and
    // not on the injected one.
    allowed.insert(run.writeStatuses.begin(), run.writeStatuses.end());
  } else if (op == "WriteMsgQueue") {
    allowed.insert(run.writeStatuses.begin(), run.writeStatuses.end());
  } else if (op == "ReadMsgQueue") {
    // The three errors of the sweep part here: a time-out gives 1007, a broken queue 11, and a
    // plain failure such as 31 gives 10.
    add({run.faultError == platform::ERROR_TIMEOUT            ? 1007
         : run.faultError == platform::ERROR_PIPE_NOT_CONNECTED ? 11
                                                               : 10});
  } else if (op == "CreateFileW") {
    add({5, 88});  // the request file, or the reply file
  } else if (op == "WriteFile") {
    add({6});
  } else if (op == "ReadFile") {
    add({9});
  } else if (op == "CreateEventW") {
    add({2007});  // without the event nothing says when the reply file is complete
  } else if (op == "WaitForSingleObject") {
    // Any other error from the wait adds nothing, so such a run must still give the normal status.
    if (run.faultError == platform::WAIT_TIMEOUT) add({2007});
  }
  // Everything else (closing, showing, the platform conversions with their
  // fallbacks, the event's reset) is not reported: the call goes on to its
  // normal status.
  return allowed;
}

}  // namespace orvix::testing

// The public simulated device (<orvixport/sim.h>) on top of the internal
// one: a SimDevice with a SimHost on it, installed as the library's current
// device while an orvixport::sim::Device exists. It lives with the exports
// because it resets their state and checks that the program calls the
// exports linked beside it.
#include "orvixport/sim.h"

#include <dlfcn.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "channel/host_contract.h"
#include "channel/sim/sim_host.h"
#include "orvixport/orvixport.h"
#include "platform/device.h"
#include "platform/sim/sim_device.h"
#include "port/port_state.h"

namespace orvixport::sim {

namespace {

using orvix::channel::SimHost;
using orvix::platform::SimDevice;

constexpr char16_t kInstallDir[] = u"\\Program Files\\Orvix";
constexpr char16_t kExePath[] = u"\\Program Files\\Orvix\\Orvix.exe";
constexpr uint32_t kOemCodePage = 437;

// The services a test may make fail: every one the library reaches through
// the device on the message-queue transport.
constexpr std::string_view kFallibleServices[] = {
    "CreateMsgQueue", "ReadMsgQueue",     "WriteMsgQueue",  "CloseMsgQueue",       "FindWindowW",
    "SendMessageW",   "ShowWindow",       "SetForegroundWindow", "ShellExecuteEx", "RegOpenKeyExW",
    "RegQueryValueExW", "RegCloseKey",    "WideCharToMultiByte", "MultiByteToWideChar",
};

// Every export of the library. Naming them here makes the linker take the
// library's own definitions from this archive whenever a test uses the
// simulated device, and lets the constructor check where they came from.
using AnyFunction = void (*)();
const AnyFunction kExports[] = {
    reinterpret_cast<AnyFunction>(&OrvixPort_Version),
    reinterpret_cast<AnyFunction>(&OrvixPort_Init),
    reinterpret_cast<AnyFunction>(&OrvixPort_GetString),
    reinterpret_cast<AnyFunction>(&OrvixPort_IsOpen),
    reinterpret_cast<AnyFunction>(&OrvixPort_Show),
    reinterpret_cast<AnyFunction>(&OrvixPort_Minimize),
    reinterpret_cast<AnyFunction>(&OrvixPort_CloseOrvix),
    reinterpret_cast<AnyFunction>(&OrvixPort_Cobertura),
    reinterpret_cast<AnyFunction>(&OrvixPort_PositionStreet),
    reinterpret_cast<AnyFunction>(static_cast<int (*)()>(&OrvixPort_PositionStreetA)),
    reinterpret_cast<AnyFunction>(&OrvixPort_MessageBox),
    reinterpret_cast<AnyFunction>(&OrvixPort_MessageBoxA),
    reinterpret_cast<AnyFunction>(static_cast<int (*)(const char16_t*)>(&OrvixPort_OpenFile)),
    reinterpret_cast<AnyFunction>(static_cast<int (*)(const char*)>(&OrvixPort_OpenFile)),
    reinterpret_cast<AnyFunction>(&OrvixPort_New_Waypoint),
    reinterpret_cast<AnyFunction>(&OrvixPort_New_WaypointA),
    reinterpret_cast<AnyFunction>(&OrvixPort_Delete_Waypoint),
    reinterpret_cast<AnyFunction>(&OrvixPort_Delete_WaypointA),
    reinterpret_cast<AnyFunction>(&OrvixPort_CenterCoordinate),
    reinterpret_cast<AnyFunction>(&OrvixPort_ExecCommand),
    reinterpret_cast<AnyFunction>(&OrvixPort_Goto),
    reinterpret_cast<AnyFunction>(&OrvixPort_GotoA),
    reinterpret_cast<AnyFunction>(&OrvixPort_NewPoint_nmea),
    reinterpret_cast<AnyFunction>(&OrvixPort_NewPoint_nmeaA),
    reinterpret_cast<AnyFunction>(&OrvixPort_GotoRuta),
    reinterpret_cast<AnyFunction>(&OrvixPort_GotoRutaA),
    reinterpret_cast<AnyFunction>(&OrvixPort_Mod_GPSini),
    reinterpret_cast<AnyFunction>(&OrvixPort_Mod_GPSiniA),
};
static_assert(std::size(kExports) == 28);

// The base address of the module (executable or shared library) holding
// `address`, or null.
const void* ModuleOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// Whether the program's exports are those of this archive, linked into the
// same module as this file: only then does the device installed here serve
// the program's calls.
bool ExportsLinkedHere() {
  const void* here = ModuleOf(reinterpret_cast<const void*>(&ModuleOf));
  return here != nullptr && std::all_of(std::begin(kExports), std::end(kExports), [here](AnyFunction function) {
           return ModuleOf(reinterpret_cast<const void*>(function)) == here;
         });
}

bool device_exists = false;

SimHost::Reply DefaultReply(std::string_view request) {
  const bool textQuery = request.size() >= 2 && request.substr(0, 1) == orvix::channel::kTextQueryCommand &&
                         request[1] == orvix::channel::kCommandSeparator;
  return SimHost::Reply::Bytes(textQuery ? "G|sim\n" : "A\n");
}

}  // namespace

Reply::Reply(Kind kind, std::string bytes, uint32_t delayMs)
    : kind_(kind), bytes_(std::move(bytes)), delayMs_(delayMs) {}

Reply Reply::Bytes(std::string bytes, uint32_t delayMs) { return Reply(Kind::kBytes, std::move(bytes), delayMs); }
Reply Reply::Lost() { return Reply(Kind::kLost, std::string(), 0); }
Reply Reply::CloseReplyQueue() { return Reply(Kind::kCloseReplyQueue, std::string(), 0); }
Reply Reply::HostDies(uint32_t delayMs) { return Reply(Kind::kHostDies, std::string(), delayMs); }

struct Device::Impl {
  SimDevice device;
  SimHost host{device, kInstallDir};
  orvix::platform::Device* previous = nullptr;
  std::deque<Reply> script;
  std::function<Reply(std::string_view)> responder;
  std::optional<Reply> defaultReply;  // none: DefaultReply()

  // The host's answer to one request; runs as host code inside a library
  // call, so nothing may leave it by exception.
  SimHost::Reply Answer(std::string_view request) noexcept {
    std::optional<Reply> reply;
    if (!script.empty()) {
      reply = std::move(script.front());
      script.pop_front();
    } else if (responder) {
      reply = responder(request);
    } else if (defaultReply) {
      reply = defaultReply;
    } else {
      return DefaultReply(request);
    }
    switch (reply->kind()) {
      case Reply::Kind::kBytes: return SimHost::Reply::Bytes(reply->bytes(), reply->delayMs());
      case Reply::Kind::kLost: return SimHost::Reply::Silent();
      case Reply::Kind::kCloseReplyQueue: return SimHost::Reply::CloseReplyQueue();
      case Reply::Kind::kHostDies:
        device.After(reply->delayMs(), [this] { host.Exit(); });
        return SimHost::Reply::Silent();
    }
    return SimHost::Reply::Silent();
  }
};

Device::Device() {
  if (device_exists) throw std::logic_error("orvixport::sim::Device: another one exists; make one at a time");
  if (!ExportsLinkedHere()) {
    throw std::logic_error(
        "orvixport::sim::Device: the program's OrvixPort_ functions are not those of liborvixport_sim.a; "
        "link the test with OrvixPort::sim in place of OrvixPort::orvixport (liborvixport.so)");
  }
  impl_ = std::make_unique<Impl>();
  orvix::port::ResetStateForTesting();
  impl_->device.SetRegistryString(orvix::channel::kRegistryKey, orvix::channel::kRegistryPathValue, kExePath);
  impl_->host.SetResponder([impl = impl_.get()](std::string_view request) { return impl->Answer(request); });
  impl_->host.Start();
  impl_->previous = orvix::platform::SetCurrentDevice(&impl_->device);
  device_exists = true;
}

Device::~Device() {
  orvix::platform::SetCurrentDevice(impl_->previous);
  orvix::port::ResetStateForTesting();
  device_exists = false;
}

uint64_t Device::NowMs() const { return impl_->device.Now(); }

void Device::AdvanceMs(uint64_t ms) { impl_->device.Advance(ms); }

void Device::After(uint64_t delayMs, std::function<void()> action) {
  if (!action) throw std::invalid_argument("orvixport::sim::Device::After: no action");
  // Runs as host code inside a library call: nothing may leave it by
  // exception.
  impl_->device.After(delayMs, [action = std::move(action)]() noexcept { action(); });
}

void Device::StartHost() { impl_->host.Start(); }

void Device::KillHost() { impl_->host.Exit(); }

bool Device::HostRunning() const {
  return impl_->host.Window() != nullptr && impl_->device.WindowExists(impl_->host.Window());
}

void Device::HostStartsWhenLaunched(int pollsUntilWindow) { impl_->host.StartOnLaunch(pollsUntilWindow); }

void Device::LaunchFails(uint32_t error) { impl_->device.SetLaunchFails(error); }

int Device::Launches() const { return impl_->device.Launches(); }

void Device::RegisterHost(std::u16string_view path) {
  impl_->device.SetRegistryString(orvix::channel::kRegistryKey, orvix::channel::kRegistryPathValue, path);
}

void Device::UnregisterHost() {
  impl_->device.RemoveRegistryValue(orvix::channel::kRegistryKey, orvix::channel::kRegistryPathValue);
}

void Device::RefuseAnnouncements(bool refuse) { impl_->host.SetAnnouncementResult(refuse ? 0 : 1); }

void Device::QueueReply(Reply reply) { impl_->script.push_back(std::move(reply)); }

void Device::SetResponder(std::function<Reply(std::string_view request)> responder) {
  impl_->responder = std::move(responder);
}

void Device::SetDefaultReply(Reply reply) { impl_->defaultReply = std::move(reply); }

std::vector<std::string> Device::Requests() const { return impl_->host.Requests(); }

void Device::SetSystemAnsiCodePage(uint32_t codePage) { impl_->device.SetSystemCodePages(codePage, kOemCodePage); }

void Device::FailPlatformCall(std::string_view service, uint32_t error, int nth, int times) {
  if (std::find(std::begin(kFallibleServices), std::end(kFallibleServices), service) ==
      std::end(kFallibleServices)) {
    throw std::invalid_argument("orvixport::sim::Device::FailPlatformCall: no platform service named \"" +
                                std::string(service) + "\"");
  }
  if (nth < 1 || times == 0) {
    throw std::invalid_argument("orvixport::sim::Device::FailPlatformCall: nth must be 1 or more, times not 0");
  }
  impl_->device.InjectFault(std::string(service), error, nth, times);
}

void Device::RefuseAllocation(int nth) {
  if (nth < 1) throw std::invalid_argument("orvixport::sim::Device::RefuseAllocation: nth must be 1 or more");
  impl_->device.RefuseAllocation(nth);
}

void Device::ClearFaults() { impl_->device.ClearFaults(); }

int Device::FaultsFired() const { return impl_->device.FaultsFired(); }

}  // namespace orvixport::sim

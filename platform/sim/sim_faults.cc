// Fault injection on the simulated device: rules by op or by call number,
// refused allocations and the heap limit. Host calls are never failed.
#include "platform/sim/sim_device.h"

#include <algorithm>
#include <utility>

namespace orvix::platform {

// Device calls ask InjectedFault right after Begin whether a rule fails them, while Allocate
// checks its own list of refused allocation numbers. Each matching rule counts the call, even when
// an earlier rule has already supplied the error, and the first due rule wins. Host calls return
// before the counting, so they do not shift it.
std::optional<DWORD> SimDevice::InjectedFault(size_t call) {
  if (trace_[call].fromHost) return std::nullopt;
  const std::string& op = trace_[call].op;
  const bool countsAsAny = op != "Sleep" && op != "Allocate" && op != "StopServing";
  std::optional<DWORD> fault;
  for (FaultRule& rule : faultRules_) {
    const bool matches = rule.op.empty() ? countsAsAny : rule.op == op;
    if (!matches) continue;
    ++rule.seen;
    // With nth 3 and times 2 the rule fires on matching calls 3 and 4. A negative times never runs
    // out.
    const bool due = rule.seen >= rule.nth && (rule.times < 0 || rule.seen < rule.nth + rule.times);
    if (due && !fault) fault = rule.error;
  }
  if (fault) {
    trace_[call].injected = true;
    ++faultsFired_;
  }
  return fault;
}

void SimDevice::InjectFault(std::string op, DWORD error, int nth, int times) {
  faultRules_.push_back(FaultRule{std::move(op), nth, times, error});
}

void SimDevice::FailNthCall(int nth, DWORD error) { faultRules_.push_back(FaultRule{std::string(), nth, 1, error}); }

// Stored as an absolute number: after 4 counted allocations, nth 2 refuses the 6th.
void SimDevice::RefuseAllocation(int nth) { refusedAllocations_.push_back(allocationsSeen_ + nth); }

// The counters keep their values; only the rules, pending refusals and limit go.
void SimDevice::ClearFaults() {
  faultRules_.clear();
  refusedAllocations_.clear();
  allocationLimit_ = static_cast<size_t>(-1);
}

// ---------------------------------------------------------------- memory

void* SimDevice::Allocate(size_t bytes) {
  size_t call = Begin("Allocate", std::to_string(bytes));
  if (!InHostCode()) {
    ++allocationsSeen_;
    auto refused = std::find(refusedAllocations_.begin(), refusedAllocations_.end(), allocationsSeen_);
    if (refused != refusedAllocations_.end()) {
      // Erased once used, so each refusal fires once.
      refusedAllocations_.erase(refused);
      trace_[call].injected = true;
      trace_[call].ok = false;
      trace_[call].error = ERROR_OUTOFMEMORY;
      ++faultsFired_;
      return nullptr;
    }
  }
  // The limit applies to the size of this one request, not to a running total; a request equal to
  // it passes.
  void* block = bytes > allocationLimit_ ? nullptr : Device::Allocate(bytes);
  if (block == nullptr) {
    trace_[call].ok = false;
    trace_[call].error = ERROR_OUTOFMEMORY;
  }
  return block;
}

}  // namespace orvix::platform

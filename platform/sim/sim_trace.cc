// The simulated device's trace: every call is recorded by Begin() and
// closed by Succeed() or Fail(); the queries below read library calls only.
#include "platform/sim/sim_device.h"

#include <algorithm>
#include <utility>

namespace orvix::platform {

namespace {

bool Listed(std::initializer_list<std::string_view> ops, std::string_view op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

}  // namespace

// An error takes the place of a result: op "f" with args "x" and error 6 reads "f(x) -> error 6".
// A success with an empty result ends at the parenthesis.
std::string SimCall::ToString() const {
  std::string text = op + "(" + args + ")";
  if (!ok) {
    text += " -> error " + std::to_string(error);
  } else if (!result.empty()) {
    text += " -> " + result;
  }
  return text;
}

// Returns an index, not a reference, because host code run inside a call can begin further calls;
// trace_ may then move its elements, but the index stays right.
size_t SimDevice::Begin(std::string op, std::string args) {
  SimCall call;
  call.op = std::move(op);
  call.args = std::move(args);
  call.time = now_;
  call.fromHost = InHostCode();
  trace_.push_back(std::move(call));
  return trace_.size() - 1;
}

void SimDevice::Succeed(size_t call) {
  trace_[call].ok = true;
  // A success clears the last error too. In nested calls the outer one closes after the inner
  // ones, so its outcome is the one left here.
  lastError_ = ERROR_SUCCESS;
}

void SimDevice::Fail(size_t call, DWORD error) {
  trace_[call].ok = false;
  trace_[call].error = error;
  lastError_ = error;
}

std::vector<std::string> SimDevice::Trace() const {
  std::vector<std::string> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost) out.push_back(call.ToString());
  }
  return out;
}

std::vector<std::string> SimDevice::Trace(std::initializer_list<std::string_view> ops) const {
  std::vector<std::string> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && Listed(ops, call.op)) out.push_back(call.ToString());
  }
  return out;
}

std::vector<std::string> SimDevice::TraceExcept(std::initializer_list<std::string_view> ops) const {
  std::vector<std::string> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && !Listed(ops, call.op)) out.push_back(call.ToString());
  }
  return out;
}

// Copies whole records, so later calls cannot invalidate what the caller holds.
std::vector<SimCall> SimDevice::CallsOf(std::string_view op) const {
  std::vector<SimCall> out;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && call.op == op) out.push_back(call);
  }
  return out;
}

size_t SimDevice::CountCalls(std::string_view op) const {
  size_t count = 0;
  for (const SimCall& call : trace_) {
    if (!call.fromHost && call.op == op) ++count;
  }
  return count;
}

}  // namespace orvix::platform

// Building request payloads, and the heap blocks it takes.
//
//   payload/message_box   the message box chain from UTF-16 texts: "1|",
//                         text, "|", caption, "|", type, "|", flags, each
//                         text narrowed into a string of its own first
//   payload/goto          the go-to chain: seven decimals set, two numbers,
//                         the separators and the UTF-16 name
//   payload/waypoint      the waypoint payload from UTF-16: three narrowed
//                         texts and one block formatted from them and the
//                         three numbers
//   call/...              the exported functions themselves, against the
//                         simulated device and its host (every exchange
//                         answered at once): what a whole call obtains
//
// Every heap block of the library comes from Device::Allocate, so a device
// that counts them (over the one in use) counts them all; operator new is
// counted as well and must stay at 0 in the payload chains. Beside each
// count stands what the rules prescribe, from a model of the string's
// growth rule applied to the same operations: a block for a string's first
// room, one per growth, one per temporary number string, one waypoint
// block, and one request line per exchange.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench/table_reporter.h"
#include "channel/sim/sim_host.h"
#include "orvixport/orvixport.h"
#include "platform/device.h"
#include "platform/null_device.h"
#include "platform/sim/sim_device.h"
#include "port/command_payload.h"
#include "text/default_code_page.h"
#include "text/tagged_string.h"
#include "text/utf8_coder.h"

// ---- operator new, counted while armed ----

namespace {
std::atomic<bool> g_countNew{false};
std::atomic<long> g_newCalls{0};
}  // namespace

// GCC takes a replaced operator delete that frees what the replaced
// operator new took from malloc for a mismatch; it is not one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t bytes) {
  if (g_countNew.load(std::memory_order_relaxed)) g_newCalls.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace orvix::bench {
namespace {

// Counts the blocks the library obtains through the device in use.
class CountingDevice : public platform::ForwardingDevice {
 public:
  using ForwardingDevice::ForwardingDevice;
  void* Allocate(size_t bytes) override {
    ++blocks;
    return ForwardingDevice::Allocate(bytes);
  }
  long blocks = 0;
};

// ---- the growth rule, as a model ----

// The block count of one string under the growth rule: a null string gets
// its first block on the first Reserve, a larger request replaces it.
class StringModel {
 public:
  void Reserve(int64_t n, bool slack) {
    if (n < 0) return;
    if (slack) n += 2;
    if (!hasBlock_) {
      capacity_ = slack ? n + 13 : n;
      hasBlock_ = true;
      ++blocks_;
    } else if (n > capacity_) {
      capacity_ = (3 * n) / 2 + 11;
      ++blocks_;
    }
  }
  void AppendText(int64_t length) {
    Reserve(length_ + length, true);
    length_ += length;
  }
  void AppendInt(int32_t v) {
    const int64_t digits = static_cast<int64_t>(std::to_string(v).size());
    Reserve(length_ + digits + 1, true);
    length_ += digits;
  }
  void AppendChar() {
    Reserve(length_ + 2, true);
    length_ += 1;
  }
  void AppendTagged(int64_t sourceLength) {
    if (length_ == 0 && !hasBlock_) Reserve(1, true);
    Reserve(length_ + sourceLength, true);
    length_ += sourceLength;
  }
  void SetDecimals() { Reserve(1, true); }
  // AppendNumber with `decimals` digits: the temporary string's blocks are
  // added to this one's.
  void AppendNumber(double x, int decimals) {
    StringModel t;
    if (x < 0) {
      t.AppendText(1);
      x = -x;
    }
    t.AppendInt(static_cast<int32_t>(x));
    if (decimals > 0) {
      t.AppendText(1);
      for (int k = 0; k < decimals; ++k) t.AppendChar();
    }
    AppendTagged(t.length_);
    blocks_ += t.blocks_;
  }
  int64_t blocks() const { return blocks_; }

 private:
  bool hasBlock_ = false;
  int64_t capacity_ = 0;
  int64_t length_ = 0;
  int64_t blocks_ = 0;
};

// A UTF-16 text narrowed into a string of its own: one block unless empty.
int64_t WideTextBlocks(const std::u16string& text) { return text.empty() ? 0 : 1; }
int64_t Utf8Length(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  return text::EncodeUtf8(text.data(), static_cast<int>(text.size()), out.data(), static_cast<int>(out.size()));
}

// ---- the payloads ----

struct MessageBoxCase {
  std::u16string text;
  std::u16string caption;
  int type;
  int flags;
};
struct GotoCase {
  double latitude;
  double longitude;
  std::u16string name;
};
struct WaypointCase {
  std::u16string name;
  std::u16string description;
  double latitude;
  double longitude;
  double altitude;
  std::u16string icon;
};

const MessageBoxCase kMessageBox{u"Ruta calculada: gire a la izquierda en la próxima calle", u"Atención", 0, 5};
const GotoCase kGoto{41.3874374, 2.1686496, u"Plaça de Catalunya"};
const WaypointCase kWaypoint{u"Casa", u"Carrer de Mallorca 401, 08013 Barcelona", 41.4036299, 2.1743558, 12.5,
                             u"home"};

int64_t MessageBoxPayloadBlocks(const MessageBoxCase& c) {
  StringModel payload;
  payload.AppendText(2);
  payload.AppendTagged(Utf8Length(c.text));
  payload.AppendText(1);
  payload.AppendTagged(Utf8Length(c.caption));
  payload.AppendText(1);
  payload.AppendInt(c.type);
  payload.AppendText(1);
  payload.AppendInt(c.flags);
  return payload.blocks() + WideTextBlocks(c.text) + WideTextBlocks(c.caption);
}

int64_t GotoPayloadBlocks(const GotoCase& c) {
  StringModel payload;
  payload.SetDecimals();
  payload.AppendNumber(c.latitude, 7);
  payload.AppendText(1);
  payload.AppendNumber(c.longitude, 7);
  payload.AppendText(3);
  payload.AppendTagged(Utf8Length(c.name));
  return payload.blocks() + WideTextBlocks(c.name);
}

int64_t WaypointPayloadBlocks(const WaypointCase& c) {
  return WideTextBlocks(c.name) + WideTextBlocks(c.description) + WideTextBlocks(c.icon) + 1;
}

// The chains, as the commands build them.
size_t BuildMessageBox(const MessageBoxCase& c) {
  const text::TaggedString text = port::WideText(c.text.c_str());
  const text::TaggedString caption = port::WideText(c.caption.c_str());
  text::TaggedString payload;
  payload.AppendText("1|");
  payload.AppendTagged(text).AppendText("|").AppendTagged(caption);
  payload.AppendText("|").AppendInt(c.type).AppendText("|").AppendInt(c.flags);
  return static_cast<size_t>(payload.Text()[0]);
}

size_t BuildGoto(const GotoCase& c) {
  const text::TaggedString name = port::WideText(c.name.c_str());
  text::TaggedString payload;
  payload.SetDecimals(7);
  payload.AppendNumber(c.latitude).AppendText(",").AppendNumber(c.longitude).AppendText(",,,");
  payload.AppendTagged(name);
  return static_cast<size_t>(payload.Text()[0]);
}

size_t BuildWaypoint(const WaypointCase& c) {
  const text::TaggedString n = port::WideText(c.name.c_str());
  const text::TaggedString d = port::WideText(c.description.c_str());
  const text::TaggedString i = port::WideText(c.icon.c_str());
  const std::string_view name = n.Text(), description = d.Text(), icon = i.Text();
  const port::SixDecimals lat(c.latitude), lon(c.longitude), alt(c.altitude);
  const port::PayloadArea payload(name.size() + description.size() + icon.size() + 200,
                                  {name, ",", description, ",", lat.View(), ",", lon.View(), ",", alt.View(), ",", icon});
  return payload.Length();
}

platform::NullDevice g_null;

template <typename Build>
void Chain(benchmark::State& state, Build build, int64_t prescribed) {
  CountingDevice counting(&g_null);
  platform::Device* previous = platform::SetCurrentDevice(&counting);
  text::SetDefaultCodePage(65001);  // as after OrvixPort_Init
  build();                          // warm
  counting.blocks = 0;
  g_newCalls = 0;
  g_countNew = true;
  for (auto _ : state) benchmark::DoNotOptimize(build());
  g_countNew = false;
  platform::SetCurrentDevice(previous);
  const double payloads = static_cast<double>(state.iterations());
  state.counters["blocks_per_payload"] = static_cast<double>(counting.blocks) / payloads;
  state.counters["rules_blocks"] = static_cast<double>(prescribed);
  state.counters["new_per_payload"] = static_cast<double>(g_newCalls.load()) / payloads;
}

// ---- the exported calls against the simulated device ----

struct Simulated {
  platform::SimDevice device;
  channel::SimHost host{device};
  CountingDevice counting{&device};
  bool ready = false;
  Simulated() {
    device.SetSystemCodePages(1252, 437);
    device.SetRegistryString(u"SOFTWARE\\Orvix\\General", u"Path_EXE", u"\\Program Files\\Orvix\\orvix.exe");
    host.Start();
    host.SetResponder([](std::string_view request) {
      return channel::SimHost::Reply::Bytes(request.substr(0, 2) == "F|" ? "G|1\n" : "A\n");
    });
    platform::SetCurrentDevice(&counting);
    ready = OrvixPort_Init() == 0;
    platform::SetCurrentDevice(nullptr);
  }
};

Simulated& Sim() {
  static Simulated* sim = new Simulated();
  return *sim;
}

template <typename Call>
void ExportedCall(benchmark::State& state, Call call, int64_t prescribed) {
  Simulated& sim = Sim();
  if (!sim.ready) {
    state.SkipWithError("OrvixPort_Init failed on the simulated device");
    return;
  }
  platform::SetCurrentDevice(&sim.counting);
  sim.counting.blocks = 0;
  int64_t calls = 0;
  bool failed = false;
  for (auto _ : state) {
    failed |= call() != 0;
    ++calls;
    state.PauseTiming();
    sim.device.ClearTrace();  // the trace would grow with every call
    state.ResumeTiming();
  }
  platform::SetCurrentDevice(nullptr);
  if (failed) state.SkipWithError("a call did not return 0");
  state.counters["blocks_per_payload"] = static_cast<double>(sim.counting.blocks) / static_cast<double>(calls);
  state.counters["rules_blocks"] = static_cast<double>(prescribed);
}

void PrintTable(const TableReporter::Figures& figures) {
  std::printf("\nHeap blocks per payload or call, measured and prescribed by the rules\n");
  std::printf("%-28s | %9s %9s %12s | %10s | %s\n", "", "measured", "rules", "operator new", "ns each", "");
  const char* names[] = {"payload/message_box",   "payload/goto",    "payload/waypoint",
                         "call/OrvixPort_MessageBox", "call/OrvixPort_Goto", "call/OrvixPort_New_Waypoint"};
  for (const char* name : names) {
    const auto measured = Figure(figures, name, "blocks_per_payload");
    const auto rules = Figure(figures, name, "rules_blocks");
    const auto news = Figure(figures, name, "new_per_payload");
    const auto ns = Figure(figures, name, "real_ns");
    if (!measured || !rules) continue;
    const std::string newText = news ? std::to_string(static_cast<long>(*news + 0.5)) : std::string("-");
    std::printf("%-28s | %9.2f %9.0f %12s | %10.0f | %s\n", name, *measured, *rules, newText.c_str(), ns ? *ns : 0.0,
                *measured <= *rules + 1e-9 && (!news || *news < 0.5) ? "within the rules" : "MORE THAN PRESCRIBED");
  }
  std::printf("(a call adds the request line's block to its payload's; calls run on the simulated device, so their\n"
              " time is not the exchange's)\n");
}

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
  using namespace orvix::bench;
  benchmark::RegisterBenchmark("payload/message_box",
                               [](benchmark::State& s) { Chain(s, [] { return BuildMessageBox(kMessageBox); },
                                                               MessageBoxPayloadBlocks(kMessageBox)); });
  benchmark::RegisterBenchmark(
      "payload/goto", [](benchmark::State& s) { Chain(s, [] { return BuildGoto(kGoto); }, GotoPayloadBlocks(kGoto)); });
  benchmark::RegisterBenchmark("payload/waypoint", [](benchmark::State& s) {
    Chain(s, [] { return BuildWaypoint(kWaypoint); }, WaypointPayloadBlocks(kWaypoint));
  });
  benchmark::RegisterBenchmark("call/OrvixPort_MessageBox", [](benchmark::State& s) {
    ExportedCall(s, [] {
      return OrvixPort_MessageBox(kMessageBox.text.c_str(), kMessageBox.caption.c_str(), kMessageBox.type,
                                  kMessageBox.flags);
    }, MessageBoxPayloadBlocks(kMessageBox) + 1);
  })->Iterations(2000);
  benchmark::RegisterBenchmark("call/OrvixPort_Goto", [](benchmark::State& s) {
    ExportedCall(s, [] { return OrvixPort_Goto(kGoto.latitude, kGoto.longitude, kGoto.name.c_str()); },
                 GotoPayloadBlocks(kGoto) + 1);
  })->Iterations(2000);
  benchmark::RegisterBenchmark("call/OrvixPort_New_Waypoint", [](benchmark::State& s) {
    ExportedCall(s, [] {
      return OrvixPort_New_Waypoint(kWaypoint.name.c_str(), kWaypoint.description.c_str(), kWaypoint.latitude,
                                    kWaypoint.longitude, kWaypoint.altitude, kWaypoint.icon.c_str());
    }, WaypointPayloadBlocks(kWaypoint) + 1);
  })->Iterations(2000);
  return RunWithTables(argc, argv, PrintTable);
}

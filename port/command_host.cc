// The command exports that concern the host application as a whole:
// closing it, its coverage, the street at the position, message boxes and
// numbered commands.
#include <cstring>

#include "channel/connection_state.h"
#include "channel/request_with_status.h"
#include "orvixport/orvixport.h"
#include "port/command_payload.h"
#include "port/export_guard.h"
#include "text/tagged_string.h"
#include "text/wide_buffer.h"

namespace {

using orvix::channel::kStatusReplyCapacity;
using orvix::channel::RequestWithStatus;
using orvix::channel::RequestWithStatusInto;
using orvix::port::GuardExport;

constexpr char kFixedPayload[] = "0";

// The street reply is read into 1024 bytes with room for 1000; the caller's
// buffer takes what 1000 bytes widen to (at most 1000 units) and the zero.
constexpr int kStreetReplyBufferBytes = 1024;
constexpr size_t kStreetOutputUnits = static_cast<size_t>(kStatusReplyCapacity) + 1;

// The message box payload: "1|text|caption|type|flags". `appendTexts` appends the
// two texts in their kind.
template <typename AppendTexts>
orvix::text::TaggedString MessageBoxPayload(AppendTexts appendTexts, int type, int flags) {
  orvix::text::TaggedString payload;
  payload.AppendText("1|");
  appendTexts(payload);
  payload.AppendText("|").AppendInt(type).AppendText("|").AppendInt(flags);
  return payload;
}

}  // namespace

int OrvixPort_CloseOrvix(void) {
  return GuardExport([] {
    const int status = RequestWithStatus("R", kFixedPayload, kStatusReplyCapacity);
    if (status == 0) orvix::channel::Connection().hostWindow = nullptr;
    return status;
  });
}

int OrvixPort_Cobertura(void) {
  return GuardExport([] { return RequestWithStatus("a", kFixedPayload, kStatusReplyCapacity); });
}

int OrvixPort_PositionStreet(char16_t* output) {
  // A null output is refused before anything is sent: there is no place for
  // the reply the host would be asked for.
  if (output == nullptr) return ORVIXPORT_INVALID_ARGUMENT;
  // Whatever fails below, the caller's buffer reads as the empty text.
  output[0] = u'\0';
  return GuardExport([output] {
    char reply[kStreetReplyBufferBytes];
    const int status = RequestWithStatusInto("e", kFixedPayload, reply, kStatusReplyCapacity);
    const orvix::text::WideBuffer wide(reply, -1, 0);
    // A reply of at most 1000 bytes widens to at most 1000 units; the copy
    // is bounded all the same so that the documented 1001 units are never
    // exceeded.
    size_t units = 0;
    while (units + 1 < kStreetOutputUnits && wide.units[units] != u'\0') ++units;
    std::memcpy(output, wide.units, units * sizeof(char16_t));
    output[units] = u'\0';
    return status;
  });
}

// There is no narrow street query; the name is exported for callers built
// against it and answers 1 without sending anything.
int OrvixPort_PositionStreetA() { return ORVIXPORT_NO_HOST_AFTER_START; }

int OrvixPort_MessageBox(const char16_t* text, const char16_t* caption, int type, int flags) {
  return GuardExport([=] {
    const orvix::text::TaggedString wideText = orvix::port::WideText(text);
    const orvix::text::TaggedString wideCaption = orvix::port::WideText(caption);
    const orvix::text::TaggedString payload = MessageBoxPayload(
        [&](orvix::text::TaggedString& p) { p.AppendTagged(wideText).AppendText("|").AppendTagged(wideCaption); },
        type, flags);
    return RequestWithStatus("T", payload.Text(), kStatusReplyCapacity);
  });
}

int OrvixPort_MessageBoxA(const char* text, const char* caption, int type, int flags) {
  return GuardExport([=] {
    orvix::text::TaggedString payload = MessageBoxPayload(
        [&](orvix::text::TaggedString& p) { p.AppendText(text).AppendText("|").AppendText(caption); }, type,
        flags);
    // The digits of the integers are ASCII and come through unchanged.
    orvix::port::RecodeAnsiPayload(payload);
    return RequestWithStatus("T", payload.Text(), kStatusReplyCapacity);
  });
}

int OrvixPort_ExecCommand(int command) {
  return GuardExport([command] {
    const orvix::port::Decimal number(command);
    const orvix::port::PayloadArea payload({number.View()});
    return RequestWithStatus("I", payload.Text(), kStatusReplyCapacity);
  });
}

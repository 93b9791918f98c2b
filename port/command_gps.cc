// The GPS command exports: a new position as an NMEA sentence, and the
// GPS settings.
#include <string_view>

#include "channel/request_with_status.h"
#include "orvixport/orvixport.h"
#include "port/command_payload.h"
#include "port/export_guard.h"
#include "text/tagged_string.h"

namespace {

using orvix::channel::kStatusReplyCapacity;
using orvix::channel::RequestWithStatus;
using orvix::port::GuardExport;

// "port,speed,protocol" in the 100-byte area, or in a block of its own when
// longer texts need more: a setting is never cut.
int SendGpsSettings(std::string_view port, std::string_view speed, std::string_view protocol) {
  const orvix::port::PayloadArea payload({port, ",", speed, ",", protocol});
  return RequestWithStatus("c", payload.Text(), kStatusReplyCapacity);
}

}  // namespace

// The second text has never had a meaning; it is accepted and ignored.
int OrvixPort_NewPoint_nmea(const char16_t* sentence, const char16_t* /*ignored*/) {
  return GuardExport([sentence] {
    const orvix::text::TaggedString payload = orvix::port::WideText(sentence);
    return RequestWithStatus("E", payload.Text(), kStatusReplyCapacity);
  });
}

int OrvixPort_NewPoint_nmeaA(const char* sentence) {
  return GuardExport(
      [sentence] { return RequestWithStatus("E", orvix::port::HostText(sentence), kStatusReplyCapacity); });
}

int OrvixPort_Mod_GPSini(const char16_t* port, const char16_t* speed, const char16_t* protocol) {
  return GuardExport([=] {
    const orvix::text::TaggedString p = orvix::port::WideText(port);
    const orvix::text::TaggedString s = orvix::port::WideText(speed);
    const orvix::text::TaggedString r = orvix::port::WideText(protocol);
    return SendGpsSettings(p.Text(), s.Text(), r.Text());
  });
}

int OrvixPort_Mod_GPSiniA(const char* port, const char* speed, const char* protocol) {
  return GuardExport([=] {
    return SendGpsSettings(orvix::port::HostText(port), orvix::port::HostText(speed),
                           orvix::port::HostText(protocol));
  });
}

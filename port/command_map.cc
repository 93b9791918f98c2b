// The command exports that move the map or the navigation: opening a file,
// centring on a coordinate, going to a coordinate and along a route.
#include "channel/request_with_status.h"
#include "orvixport/orvixport.h"
#include "port/command_payload.h"
#include "port/export_guard.h"
#include "text/tagged_string.h"

namespace {

using orvix::channel::kStatusReplyCapacity;
using orvix::channel::RequestWithStatus;
using orvix::port::GuardExport;
using orvix::text::TaggedString;

// Go-to numbers carry seven decimals, each truncated, never rounded.
constexpr int kGotoDecimals = 7;

// "LAT,LON,,," with the go-to number form; the name follows.
TaggedString GotoPayloadStart(double latitude, double longitude) {
  TaggedString payload;
  // Set before the numbers are appended, because the count belongs to the string and both numbers
  // take it from there. The three commas after the longitude leave two empty fields before the
  // name.
  payload.SetDecimals(kGotoDecimals);
  payload.AppendNumber(latitude).AppendText(",").AppendNumber(longitude).AppendText(",,,");
  return payload;
}

}  // namespace

int OrvixPort_OpenFile(const char16_t* path) {
  return GuardExport([path] {
    const TaggedString payload = orvix::port::WideText(path);
    return RequestWithStatus("D", payload.Text(), kStatusReplyCapacity);
  });
}

// An overload rather than an A-suffixed name like the other narrow exports here, so a call with a
// bare nullptr is ambiguous. The bytes are taken as ANSI and recoded before sending.
int OrvixPort_OpenFile(const char* path) {
  return GuardExport([path] {
    TaggedString payload(path);
    orvix::port::RecodeAnsiPayload(payload);
    return RequestWithStatus("D", payload.Text(), kStatusReplyCapacity);
  });
}

// These numbers are rounded to six decimals, unlike the go-to form: 40.1234567 goes out as
// 40.123457. The payload copies the views' characters, so it does not depend on lat, lon and z
// afterwards.
int OrvixPort_CenterCoordinate(double latitude, double longitude, double zoom) {
  return GuardExport([=] {
    const orvix::port::SixDecimals lat(latitude), lon(longitude), z(zoom);
    const orvix::port::PayloadArea payload({lat.View(), ",", lon.View(), ",", z.View()});
    return RequestWithStatus("O", payload.Text(), kStatusReplyCapacity);
  });
}

int OrvixPort_Goto(double latitude, double longitude, const char16_t* name) {
  return GuardExport([=] {
    const TaggedString wideName = orvix::port::WideText(name);
    TaggedString payload = GotoPayloadStart(latitude, longitude);
    payload.AppendTagged(wideName);
    return RequestWithStatus("S", payload.Text(), kStatusReplyCapacity);
  });
}

// The name's bytes are appended as they come, without the ANSI recoding that the narrow
// OrvixPort_OpenFile does.
int OrvixPort_GotoA(double latitude, double longitude, const char* name) {
  return GuardExport([=] {
    TaggedString payload = GotoPayloadStart(latitude, longitude);
    payload.AppendText(name);
    return RequestWithStatus("S", payload.Text(), kStatusReplyCapacity);
  });
}

int OrvixPort_GotoRuta(const char16_t* route) {
  return GuardExport([route] {
    const TaggedString payload = orvix::port::WideText(route);
    return RequestWithStatus("f", payload.Text(), kStatusReplyCapacity);
  });
}

// A null route becomes the empty text, so the command is still sent, with an empty payload.
int OrvixPort_GotoRutaA(const char* route) {
  return GuardExport([route] { return RequestWithStatus("f", orvix::port::HostText(route), kStatusReplyCapacity); });
}

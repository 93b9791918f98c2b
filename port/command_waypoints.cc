// The waypoint command exports: creating one from its name, description,
// position and icon, and deleting one by name.
#include <cstring>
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

// The waypoint payload's block: the texts' lengths and this much for the
// numbers and commas, more when the numbers need it (a "%f" of 1e300 alone
// has over 300 digits), so the coordinates always arrive whole.
constexpr size_t kWaypointSpareBytes = 200;

// "name,description,LAT,LON,ALT,icon", each number in the "%f" form.
int SendWaypoint(std::string_view name, std::string_view description, double latitude, double longitude,
                 double altitude, std::string_view icon) {
  const orvix::port::SixDecimals lat(latitude), lon(longitude), alt(altitude);
  const orvix::port::PayloadArea payload(
      name.size() + description.size() + icon.size() + kWaypointSpareBytes,
      {name, ",", description, ",", lat.View(), ",", lon.View(), ",", alt.View(), ",", icon});
  return RequestWithStatus("M", payload.Text(), kStatusReplyCapacity);
}

}  // namespace

int OrvixPort_New_Waypoint(const char16_t* name, const char16_t* description, double latitude, double longitude,
                           double altitude, const char16_t* icon) {
  return GuardExport([=] {
    const orvix::text::TaggedString n = orvix::port::WideText(name);
    const orvix::text::TaggedString d = orvix::port::WideText(description);
    const orvix::text::TaggedString i = orvix::port::WideText(icon);
    return SendWaypoint(n.Text(), d.Text(), latitude, longitude, altitude, i.Text());
  });
}

int OrvixPort_New_WaypointA(const char* name, const char* description, double latitude, double longitude,
                            double altitude, const char* icon) {
  return GuardExport([=] {
    return SendWaypoint(orvix::port::HostText(name), orvix::port::HostText(description), latitude, longitude,
                        altitude, orvix::port::HostText(icon));
  });
}

int OrvixPort_Delete_Waypoint(const char16_t* name) {
  return GuardExport([name] {
    const orvix::text::TaggedString payload = orvix::port::WideText(name);
    return RequestWithStatus("N", payload.Text(), kStatusReplyCapacity);
  });
}

int OrvixPort_Delete_WaypointA(const char* name) {
  return GuardExport([name] { return RequestWithStatus("N", orvix::port::HostText(name), kStatusReplyCapacity); });
}

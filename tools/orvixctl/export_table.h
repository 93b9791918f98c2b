// The 28 exports of the library as orvixctl reaches them: one callable per
// export, with the exact parameter types of the public header. orvixctl's
// executable binds them to liborvixport (bound_exports.cc); the unit tests
// bind recording fakes, so the command-line logic is tested without a host.
#ifndef ORVIXPORT_TOOLS_ORVIXCTL_EXPORT_TABLE_H_
#define ORVIXPORT_TOOLS_ORVIXCTL_EXPORT_TABLE_H_

#include <functional>

namespace orvix::tools {

struct ExportTable {
  // ---- connection ----
  std::function<int()> Version;
  std::function<int()> Init;
  std::function<int(const char* payload, int capacity, char* text)> GetString;
  std::function<int()> IsOpen;
  std::function<int()> Show;
  std::function<int()> Minimize;
  // ---- commands ----
  std::function<int()> CloseOrvix;
  std::function<int()> Cobertura;
  std::function<int(char16_t* output)> PositionStreet;
  std::function<int()> PositionStreetA;
  std::function<int(const char16_t* text, const char16_t* caption, int type, int flags)> MessageBox;
  std::function<int(const char* text, const char* caption, int type, int flags)> MessageBoxA;
  std::function<int(const char16_t* path)> OpenFile;
  std::function<int(const char* path)> OpenFileA;  // the narrow overload of OrvixPort_OpenFile
  std::function<int(const char16_t* name, const char16_t* description, double latitude, double longitude,
                    double altitude, const char16_t* icon)>
      New_Waypoint;
  std::function<int(const char* name, const char* description, double latitude, double longitude, double altitude,
                    const char* icon)>
      New_WaypointA;
  std::function<int(const char16_t* name)> Delete_Waypoint;
  std::function<int(const char* name)> Delete_WaypointA;
  std::function<int(double latitude, double longitude, double zoom)> CenterCoordinate;
  std::function<int(int command)> ExecCommand;
  std::function<int(double latitude, double longitude, const char16_t* name)> Goto;
  std::function<int(double latitude, double longitude, const char* name)> GotoA;
  std::function<int(const char16_t* sentence, const char16_t* ignored)> NewPoint_nmea;
  std::function<int(const char* sentence)> NewPoint_nmeaA;
  std::function<int(const char16_t* route)> GotoRuta;
  std::function<int(const char* route)> GotoRutaA;
  std::function<int(const char16_t* port, const char16_t* speed, const char16_t* protocol)> Mod_GPSini;
  std::function<int(const char* port, const char* speed, const char* protocol)> Mod_GPSiniA;
};

}  // namespace orvix::tools

#endif  // ORVIXPORT_TOOLS_ORVIXCTL_EXPORT_TABLE_H_

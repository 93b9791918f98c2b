// Binds orvixctl's export table to liborvixport, through the public header
// alone, as any caller of the library does.
#include "tools/orvixctl/bound_exports.h"

#include <orvixport/orvixport.h>

namespace orvix::tools {

// Fills the table member by member with export addresses, which links the tool directly against
// the library. A member added to ExportTable needs its own line here, since RunCall calls through
// these pointers without a null check.
ExportTable BoundExports() {
  ExportTable t;
  t.Version = &OrvixPort_Version;
  t.Init = &OrvixPort_Init;
  t.GetString = &OrvixPort_GetString;
  t.IsOpen = &OrvixPort_IsOpen;
  t.Show = &OrvixPort_Show;
  t.Minimize = &OrvixPort_Minimize;
  t.CloseOrvix = &OrvixPort_CloseOrvix;
  t.Cobertura = &OrvixPort_Cobertura;
  t.PositionStreet = &OrvixPort_PositionStreet;
  t.PositionStreetA = static_cast<int (*)()>(&OrvixPort_PositionStreetA);
  t.MessageBox = &OrvixPort_MessageBox;
  t.MessageBoxA = &OrvixPort_MessageBoxA;
  // OrvixPort_OpenFile is overloaded on the character type, so its plain name has no single
  // address; the casts pick the char16_t form for OpenFile and the char form for OpenFileA.
  t.OpenFile = static_cast<int (*)(const char16_t*)>(&OrvixPort_OpenFile);
  t.OpenFileA = static_cast<int (*)(const char*)>(&OrvixPort_OpenFile);
  t.New_Waypoint = &OrvixPort_New_Waypoint;
  t.New_WaypointA = &OrvixPort_New_WaypointA;
  t.Delete_Waypoint = &OrvixPort_Delete_Waypoint;
  t.Delete_WaypointA = &OrvixPort_Delete_WaypointA;
  t.CenterCoordinate = &OrvixPort_CenterCoordinate;
  t.ExecCommand = &OrvixPort_ExecCommand;
  t.Goto = &OrvixPort_Goto;
  t.GotoA = &OrvixPort_GotoA;
  t.NewPoint_nmea = &OrvixPort_NewPoint_nmea;
  t.NewPoint_nmeaA = &OrvixPort_NewPoint_nmeaA;
  t.GotoRuta = &OrvixPort_GotoRuta;
  t.GotoRutaA = &OrvixPort_GotoRutaA;
  t.Mod_GPSini = &OrvixPort_Mod_GPSini;
  t.Mod_GPSiniA = &OrvixPort_Mod_GPSiniA;
  return t;
}

}  // namespace orvix::tools

// The shared library exports exactly the 28 OrvixPort_ functions, under the
// names the public header's declarations link against.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvixport/orvixport.h"

namespace {

// ORVIXPORT_LIBRARY_PATH: the built liborvixport.so (a compile definition).
constexpr const char* kLibraryPath = ORVIXPORT_LIBRARY_PATH;
// The version node of the export list shows up as an absolute symbol.
constexpr const char* kVersionNode = "ORVIXPORT_1";

// The name is spelled as the dynamic symbol table has it, mangled for the two C++ overloads, so
// one table serves both the comparison with nm and the dlsym lookups.
struct Export {
  const char* name;
  void* address;  // as the header's declaration resolves it at link time
};

// Every export, its address taken through the header: a declaration whose
// (mangled) name the library lacks would fail to link.
std::vector<Export> HeaderExports() {
  // OrvixPort_OpenFile is overloaded, so each static_cast picks one function by its parameter
  // type; without it the address would be ambiguous. In a mangled name the number is the length of
  // the identifier: 18 for OrvixPort_OpenFile, 25 for OrvixPort_PositionStreetA. The letters after
  // it give the parameters, PKc for const char* and v for none.
  return {
      {"OrvixPort_Version", reinterpret_cast<void*>(&OrvixPort_Version)},
      {"OrvixPort_Init", reinterpret_cast<void*>(&OrvixPort_Init)},
      {"OrvixPort_GetString", reinterpret_cast<void*>(&OrvixPort_GetString)},
      {"OrvixPort_IsOpen", reinterpret_cast<void*>(&OrvixPort_IsOpen)},
      {"OrvixPort_Show", reinterpret_cast<void*>(&OrvixPort_Show)},
      {"OrvixPort_Minimize", reinterpret_cast<void*>(&OrvixPort_Minimize)},
      {"OrvixPort_CloseOrvix", reinterpret_cast<void*>(&OrvixPort_CloseOrvix)},
      {"OrvixPort_Cobertura", reinterpret_cast<void*>(&OrvixPort_Cobertura)},
      {"OrvixPort_PositionStreet", reinterpret_cast<void*>(&OrvixPort_PositionStreet)},
      {"OrvixPort_MessageBox", reinterpret_cast<void*>(&OrvixPort_MessageBox)},
      {"OrvixPort_MessageBoxA", reinterpret_cast<void*>(&OrvixPort_MessageBoxA)},
      {"OrvixPort_OpenFile",
       reinterpret_cast<void*>(static_cast<int (*)(const char16_t*)>(&OrvixPort_OpenFile))},
      {"OrvixPort_New_Waypoint", reinterpret_cast<void*>(&OrvixPort_New_Waypoint)},
      {"OrvixPort_New_WaypointA", reinterpret_cast<void*>(&OrvixPort_New_WaypointA)},
      {"OrvixPort_Delete_Waypoint", reinterpret_cast<void*>(&OrvixPort_Delete_Waypoint)},
      {"OrvixPort_Delete_WaypointA", reinterpret_cast<void*>(&OrvixPort_Delete_WaypointA)},
      {"OrvixPort_CenterCoordinate", reinterpret_cast<void*>(&OrvixPort_CenterCoordinate)},
      {"OrvixPort_ExecCommand", reinterpret_cast<void*>(&OrvixPort_ExecCommand)},
      {"OrvixPort_Goto", reinterpret_cast<void*>(&OrvixPort_Goto)},
      {"OrvixPort_GotoA", reinterpret_cast<void*>(&OrvixPort_GotoA)},
      {"OrvixPort_NewPoint_nmea", reinterpret_cast<void*>(&OrvixPort_NewPoint_nmea)},
      {"OrvixPort_NewPoint_nmeaA", reinterpret_cast<void*>(&OrvixPort_NewPoint_nmeaA)},
      {"OrvixPort_GotoRuta", reinterpret_cast<void*>(&OrvixPort_GotoRuta)},
      {"OrvixPort_GotoRutaA", reinterpret_cast<void*>(&OrvixPort_GotoRutaA)},
      {"OrvixPort_Mod_GPSini", reinterpret_cast<void*>(&OrvixPort_Mod_GPSini)},
      {"OrvixPort_Mod_GPSiniA", reinterpret_cast<void*>(&OrvixPort_Mod_GPSiniA)},
      {"_Z18OrvixPort_OpenFilePKc",
       reinterpret_cast<void*>(static_cast<int (*)(const char*)>(&OrvixPort_OpenFile))},
      {"_Z25OrvixPort_PositionStreetAv", reinterpret_cast<void*>(&OrvixPort_PositionStreetA)},
  };
}

// The defined dynamic symbols of the library, version suffixes removed.
std::set<std::string> DefinedDynamicSymbols() {
  // The quotes keep a path with spaces in one piece. 2>&1 sends nm's own complaints through the
  // pipe as well, where they upset the parsing or the comparison instead of going unnoticed.
  const std::string command = std::string("nm -D --defined-only '") + kLibraryPath + "' 2>&1";
  // The deleter is pclose, which must close what popen opened and also waits for nm to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  // An empty set cannot equal the 28 expected names, so a pipe that fails to open still fails the
  // test.
  if (!pipe) return {};
  std::string output;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, n);
  // A set, because nm's order does not matter and a name listed under two versions counts once.
  std::set<std::string> names;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line such as "0000000000001139 T OrvixPort_Init" splits into address, type and name; a
    // line with fewer than three fields is reported and skipped.
    if (!(fields >> address >> type >> name)) {
      ADD_FAILURE() << "unexpected nm line: " << line;
      continue;
    }
    // Cuts at the first '@', so "OrvixPort_Init@@ORVIXPORT_1" and the single '@' form both become
    // "OrvixPort_Init".
    if (const size_t at = name.find('@'); at != std::string::npos) name.resize(at);
    // Both conditions are needed: a function that happened to bear the node's name would still
    // count as an export.
    if (type == "A" && name == kVersionNode) continue;
    names.insert(name);
  }
  return names;
}

TEST(ExportedSymbols, AreExactlyTheTwentyEightFunctions) {
  std::set<std::string> expected;
  for (const Export& e : HeaderExports()) expected.insert(e.name);
  // A name entered twice in the table would collapse in the set and show up here, before the
  // comparison with the library.
  ASSERT_EQ(expected.size(), 28u);
  // Set equality works both ways: a missing function fails, and so does a helper symbol that leaks
  // out.
  EXPECT_EQ(DefinedDynamicSymbols(), expected);
}

TEST(ExportedSymbols, EachResolvesToTheFunctionTheHeaderDeclares) {
  // When the path names the library this test is linked with, dlopen returns the copy already
  // loaded, so the addresses below can be compared. A second copy would give different ones.
  void* library = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const Export& e : HeaderExports()) {
    SCOPED_TRACE(e.name);
    void* symbol = dlsym(library, e.name);
    ASSERT_NE(symbol, nullptr) << dlerror();
    EXPECT_EQ(symbol, e.address);
    // Every export is a function in the library's code.
    Dl_info info{};
    // dladdr returns zero on failure, and otherwise goes back from the address to a single symbol
    // name. Two exports sharing one address could therefore not both pass the name check.
    ASSERT_NE(dladdr(symbol, &info), 0);
    EXPECT_STREQ(info.dli_sname, e.name);
  }
  dlclose(library);
}

TEST(ExportedSymbols, TheStatelessExportsAnswerThroughTheLibrary) {
  // Neither call has a device or host set up for it here.
  EXPECT_EQ(OrvixPort_Version(), 4);
  EXPECT_EQ(OrvixPort_PositionStreetA(), ORVIXPORT_NO_HOST_AFTER_START);
}

}  // namespace

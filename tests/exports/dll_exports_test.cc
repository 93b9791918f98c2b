// OrvixPort.dll exports exactly the 28 OrvixPort_ functions of the export
// list and two aliases: the MSVC names of the two C++ overloads, which
// callers built with the device's own compiler link against. The expected
// names come from the export list and from clang (expected_exports.h); the
// export table is read from the loaded DLL's image.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "expected_exports.h"
#include "orvixport/orvixport.h"

namespace {

HMODULE Library() { return ::GetModuleHandleW(L"OrvixPort.dll"); }

// Name -> address of every named export in the image's export directory,
// every offset checked against the image's size.
std::map<std::string, const void*> ExportTable(HMODULE module) {
  std::map<std::string, const void*> table;
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  EXPECT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  const DWORD size = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0 || entry.VirtualAddress + sizeof(IMAGE_EXPORT_DIRECTORY) > size) {
    ADD_FAILURE() << "no export directory";
    return table;
  }
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto inside = [&](DWORD offset, size_t bytes) { return offset < size && bytes <= size - offset; };
  if (!inside(exports->AddressOfNames, exports->NumberOfNames * sizeof(DWORD)) ||
      !inside(exports->AddressOfNameOrdinals, exports->NumberOfNames * sizeof(WORD)) ||
      !inside(exports->AddressOfFunctions, exports->NumberOfFunctions * sizeof(DWORD))) {
    ADD_FAILURE() << "export directory out of the image";
    return table;
  }
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (!inside(names[i], 1) || ordinals[i] >= exports->NumberOfFunctions) {
      ADD_FAILURE() << "export " << i << " out of the image";
      continue;
    }
    const char* name = reinterpret_cast<const char*>(base + names[i]);
    table[std::string(name, strnlen(name, size - names[i]))] = base + functions[ordinals[i]];
  }
  return table;
}

TEST(DllExports, AreTheExportListAndTheTwoMsvcNamesAndNothingElse) {
  HMODULE library = Library();
  ASSERT_NE(library, nullptr) << "OrvixPort.dll is not loaded";
  std::set<std::string> expected(std::begin(kExportListNames), std::end(kExportListNames));
  ASSERT_EQ(expected.size(), 28u);
  for (const char* name : kMsvcNames) expected.insert(name);
  ASSERT_EQ(expected.size(), 30u);
  std::set<std::string> actual;
  for (const auto& [name, address] : ExportTable(library)) actual.insert(name);
  EXPECT_EQ(actual, expected);
}

TEST(DllExports, EachNameResolvesToTheFunctionTheHeaderDeclares) {
  HMODULE library = Library();
  ASSERT_NE(library, nullptr);
  // The import library binds the header's declarations to the DLL: each
  // name must resolve to the function a caller of the header reaches.
  const std::map<std::string, const void*> header = {
      {"OrvixPort_Version", reinterpret_cast<const void*>(&OrvixPort_Version)},
      {"OrvixPort_Init", reinterpret_cast<const void*>(&OrvixPort_Init)},
      {"OrvixPort_CloseOrvix", reinterpret_cast<const void*>(&OrvixPort_CloseOrvix)},
      {"OrvixPort_OpenFile",
       reinterpret_cast<const void*>(static_cast<int (*)(const char16_t*)>(&OrvixPort_OpenFile))},
      {"_Z18OrvixPort_OpenFilePKc",
       reinterpret_cast<const void*>(static_cast<int (*)(const char*)>(&OrvixPort_OpenFile))},
      {"_Z25OrvixPort_PositionStreetAv", reinterpret_cast<const void*>(&OrvixPort_PositionStreetA)},
      {kMsvcNames[0], nullptr},
      {kMsvcNames[1], nullptr},
  };
  const std::map<std::string, const void*> table = ExportTable(library);
  for (const char* name : kExportListNames) {
    SCOPED_TRACE(name);
    const FARPROC found = ::GetProcAddress(library, name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(reinterpret_cast<const void*>(found), table.at(name));
    if (auto it = header.find(name); it != header.end()) {
      EXPECT_EQ(it->second, table.at(name));
    }
  }
  // Each alias is the function of its GCC name.
  for (const char* name : kMsvcNames) {
    SCOPED_TRACE(name);
    ASSERT_NE(::GetProcAddress(library, name), nullptr);
    const std::string gccName =
        std::strstr(name, "OpenFile") != nullptr ? "_Z18OrvixPort_OpenFilePKc" : "_Z25OrvixPort_PositionStreetAv";
    EXPECT_EQ(table.at(name), table.at(gccName));
  }
}

TEST(DllExports, TheStatelessExportsAnswerThroughTheLibrary) {
  EXPECT_EQ(OrvixPort_Version(), 4);
  EXPECT_EQ(OrvixPort_PositionStreetA(), ORVIXPORT_NO_HOST_AFTER_START);
}

}  // namespace

// open-map: opens a map in the navigation application through OpenMap.
//
//   usage: open-map PATH
//
// PATH is taken as ASCII here, to keep the example short. Exits with 0 when
// the map was opened, 1 otherwise.
#include <orvixport/orvixport.h>

#include <iostream>
#include <string>

#include "map_opener.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: open-map PATH\n";
    return 2;
  }
  const int status = OrvixPort_Init();
  if (status != ORVIXPORT_OK) {
    std::cerr << "open-map: OrvixPort_Init returned status " << status << "\n";
    return 1;
  }
  const std::string narrow = argv[1];
  const OpenResult result = OpenMap(std::u16string(narrow.begin(), narrow.end()), 3);
  std::cout << result.message << "\n";
  return result.opened ? 0 : 1;
}

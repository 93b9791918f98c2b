/*
 * Sends an open request up to a given number of times, sorting each failure into send again,
 * restart the host, or give up with a message.
 */
#include "map_opener.h"

#include <orvixport/orvixport.h>

OpenResult OpenMap(const std::u16string& path, int attempts) {
  OpenResult result;
  bool restarted = false;
  while (result.sendings < attempts) {
    ++result.sendings;
    result.status = OrvixPort_OpenFile(path.c_str());
    if (result.status == ORVIXPORT_OK) {
      result.opened = true;
      result.message = "map opened";
      return result;
    }
    const bool hostGone = result.status == ORVIXPORT_REPLY_QUEUE_CLOSED || result.status == ORVIXPORT_NOT_CONNECTED;
    if (result.status == ORVIXPORT_NO_REPLY) continue;  // slow or lost: send again
    // A second loss of the host falls through to the refusal below, so a host that keeps dying is
    // not restarted endlessly.
    if (hostGone && !restarted) {
      restarted = true;
      const int started = OrvixPort_Init();
      if (started != ORVIXPORT_OK) {
        result.status = started;
        result.message = "the navigation application could not be restarted";
        return result;
      }
      continue;
    }
    result.message = "the navigation application refused the map";
    return result;
  }
  // Also reached when attempts is 0, with nothing sent.
  result.message = "the navigation application is not responding";
  return result;
}

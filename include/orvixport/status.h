/**
 * @file status.h
 * @brief OrvixPort's status codes: their names and what each means.
 *
 * Header-only and included by orvixport.h: the functions here are inline and
 * add nothing to the library's exports. They are the one place where the
 * meanings are written down; orvixctl prints them, and the status tables of
 * the documentation are made from them.
 *
 * A status means different things from different calls (12 from a command
 * is a refused announcement or a missing connection, 1 from a command is
 * the host's own error number), so orvixport_status_text() takes the name
 * of the export that returned it.
 */
#ifndef ORVIXPORT_STATUS_H_
#define ORVIXPORT_STATUS_H_

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Status codes. Besides these, a status may be the platform error number of
 * a failed queue write (> 0), its negation for a failed second write (< 0),
 * or any number the host sent after a `B` reply. orvixport_status_text()
 * tells what each means; orvixport_status_name() gives its name. The values
 * are part of the interface and never change within a major version.
 */
enum OrvixPortStatus {
  ORVIXPORT_OK = 0,                  /**< success */
  ORVIXPORT_NO_HOST_AFTER_START = 1, /**< Init: the host was not started or showed no window */
  ORVIXPORT_SHORT_REPLY = 2,         /**< a command's status reply is shorter than 2 bytes */
  ORVIXPORT_EMPTY_TEXT_REPLY = 3,    /**< empty text reply */
  ORVIXPORT_NO_EXECUTABLE_PATH = 4,  /**< no usable Path_EXE in the registry */
  ORVIXPORT_REQUEST_FILE_CREATE = 5, /**< shared-file transport: request file not created */
  ORVIXPORT_NO_WINDOW = 6,           /**< no host window */
  ORVIXPORT_SHORT_STREET_REPLY = 8,  /**< the street query's status reply is shorter than 2 bytes */
  ORVIXPORT_UNEXPECTED_REPLY = 9,    /**< unexpected reply letter */
  ORVIXPORT_READ_FAILED = 10,        /**< the reply could not be read or parsed */
  ORVIXPORT_REPLY_QUEUE_CLOSED = 11, /**< the host closed its reply queue */
  ORVIXPORT_NOT_CONNECTED = 12,      /**< refused announcement, or no host window recorded */
  ORVIXPORT_OUT_OF_MEMORY = 14,      /**< out of memory (the platform's ERROR_OUTOFMEMORY) */
  ORVIXPORT_INVALID_ARGUMENT = 87,   /**< null output or negative capacity (ERROR_INVALID_PARAMETER) */
  ORVIXPORT_REPLY_FILE_OPEN = 88,    /**< shared-file transport: reply file not opened */
  ORVIXPORT_LINE_TOO_LONG = 122,     /**< request line too long (ERROR_INSUFFICIENT_BUFFER) */
  ORVIXPORT_NO_REPLY = 1007,         /**< no reply in time */
  ORVIXPORT_NO_REPLY_EVENT = 2007    /**< shared-file transport: reply event not signalled */
};

/** @name Kinds of call, on which the meaning of a status depends
 * @{ */
#define ORVIXPORT_STATUS_CALL_ANY 0 /**< no call named: every meaning */
#define ORVIXPORT_STATUS_CALL_VERSION 1 /**< OrvixPort_Version: no status */
#define ORVIXPORT_STATUS_CALL_INIT 2 /**< OrvixPort_Init */
#define ORVIXPORT_STATUS_CALL_QUERY 3 /**< OrvixPort_GetString */
#define ORVIXPORT_STATUS_CALL_ISOPEN 4 /**< OrvixPort_IsOpen */
#define ORVIXPORT_STATUS_CALL_WINDOW 5 /**< OrvixPort_Show, OrvixPort_Minimize */
#define ORVIXPORT_STATUS_CALL_STREET 6 /**< OrvixPort_PositionStreet */
#define ORVIXPORT_STATUS_CALL_STUB 7 /**< OrvixPort_PositionStreetA */
#define ORVIXPORT_STATUS_CALL_COMMAND 8 /**< every other command */
/** @} */

/**
 * The kind of call of an export's name.
 * @param call an export's name as the header declares it ("OrvixPort_Goto",
 *        "OrvixPort_OpenFile(const char*)"), or NULL.
 * @return one of the ORVIXPORT_STATUS_CALL_ values; ORVIXPORT_STATUS_CALL_ANY
 *         for NULL or a name that is no export.
 */
static inline int orvixport_status_call_kind(const char* call) {
  static const struct {
    const char* name;
    int kind;
  } kinds[] = {
      {"Version", ORVIXPORT_STATUS_CALL_VERSION},   {"Init", ORVIXPORT_STATUS_CALL_INIT},
      {"GetString", ORVIXPORT_STATUS_CALL_QUERY},   {"IsOpen", ORVIXPORT_STATUS_CALL_ISOPEN},
      {"Show", ORVIXPORT_STATUS_CALL_WINDOW},       {"Minimize", ORVIXPORT_STATUS_CALL_WINDOW},
      {"PositionStreet", ORVIXPORT_STATUS_CALL_STREET}, {"PositionStreetA", ORVIXPORT_STATUS_CALL_STUB},
      {"CloseOrvix", ORVIXPORT_STATUS_CALL_COMMAND}, {"Cobertura", ORVIXPORT_STATUS_CALL_COMMAND},
      {"MessageBox", ORVIXPORT_STATUS_CALL_COMMAND}, {"MessageBoxA", ORVIXPORT_STATUS_CALL_COMMAND},
      {"OpenFile", ORVIXPORT_STATUS_CALL_COMMAND},   {"OpenFile(const char*)", ORVIXPORT_STATUS_CALL_COMMAND},
      {"New_Waypoint", ORVIXPORT_STATUS_CALL_COMMAND}, {"New_WaypointA", ORVIXPORT_STATUS_CALL_COMMAND},
      {"Delete_Waypoint", ORVIXPORT_STATUS_CALL_COMMAND}, {"Delete_WaypointA", ORVIXPORT_STATUS_CALL_COMMAND},
      {"CenterCoordinate", ORVIXPORT_STATUS_CALL_COMMAND}, {"ExecCommand", ORVIXPORT_STATUS_CALL_COMMAND},
      {"Goto", ORVIXPORT_STATUS_CALL_COMMAND},       {"GotoA", ORVIXPORT_STATUS_CALL_COMMAND},
      {"NewPoint_nmea", ORVIXPORT_STATUS_CALL_COMMAND}, {"NewPoint_nmeaA", ORVIXPORT_STATUS_CALL_COMMAND},
      {"GotoRuta", ORVIXPORT_STATUS_CALL_COMMAND},   {"GotoRutaA", ORVIXPORT_STATUS_CALL_COMMAND},
      {"Mod_GPSini", ORVIXPORT_STATUS_CALL_COMMAND}, {"Mod_GPSiniA", ORVIXPORT_STATUS_CALL_COMMAND},
  };
  static const char prefix[] = "OrvixPort_";
  unsigned long i;
  if (call == 0) return ORVIXPORT_STATUS_CALL_ANY;
  for (i = 0; i + 1 < sizeof prefix; ++i) {
    if (call[i] != prefix[i]) return ORVIXPORT_STATUS_CALL_ANY;
  }
  call += sizeof prefix - 1;
  for (i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    const char* a = kinds[i].name;
    const char* b = call;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == '\0' && *b == '\0') return kinds[i].kind;
  }
  return ORVIXPORT_STATUS_CALL_ANY;
}

/**
 * The name of a status of ::OrvixPortStatus.
 * @param status a status.
 * @return its name ("ORVIXPORT_NO_REPLY"), or NULL for a number that is
 *         none of them.
 */
static inline const char* orvixport_status_name(int status) {
  switch (status) {
    case ORVIXPORT_OK: return "ORVIXPORT_OK";
    case ORVIXPORT_NO_HOST_AFTER_START: return "ORVIXPORT_NO_HOST_AFTER_START";
    case ORVIXPORT_SHORT_REPLY: return "ORVIXPORT_SHORT_REPLY";
    case ORVIXPORT_EMPTY_TEXT_REPLY: return "ORVIXPORT_EMPTY_TEXT_REPLY";
    case ORVIXPORT_NO_EXECUTABLE_PATH: return "ORVIXPORT_NO_EXECUTABLE_PATH";
    case ORVIXPORT_REQUEST_FILE_CREATE: return "ORVIXPORT_REQUEST_FILE_CREATE";
    case ORVIXPORT_NO_WINDOW: return "ORVIXPORT_NO_WINDOW";
    case ORVIXPORT_SHORT_STREET_REPLY: return "ORVIXPORT_SHORT_STREET_REPLY";
    case ORVIXPORT_UNEXPECTED_REPLY: return "ORVIXPORT_UNEXPECTED_REPLY";
    case ORVIXPORT_READ_FAILED: return "ORVIXPORT_READ_FAILED";
    case ORVIXPORT_REPLY_QUEUE_CLOSED: return "ORVIXPORT_REPLY_QUEUE_CLOSED";
    case ORVIXPORT_NOT_CONNECTED: return "ORVIXPORT_NOT_CONNECTED";
    case ORVIXPORT_OUT_OF_MEMORY: return "ORVIXPORT_OUT_OF_MEMORY";
    case ORVIXPORT_INVALID_ARGUMENT: return "ORVIXPORT_INVALID_ARGUMENT";
    case ORVIXPORT_REPLY_FILE_OPEN: return "ORVIXPORT_REPLY_FILE_OPEN";
    case ORVIXPORT_LINE_TOO_LONG: return "ORVIXPORT_LINE_TOO_LONG";
    case ORVIXPORT_NO_REPLY: return "ORVIXPORT_NO_REPLY";
    case ORVIXPORT_NO_REPLY_EVENT: return "ORVIXPORT_NO_REPLY_EVENT";
    default: return 0;
  }
}

/**
 * What a status means when the export `call` returned it.
 *
 * With `call` NULL the text covers every call that can return the status
 * (the documentation's tables); with an export's name it says what the
 * status means from that call. A number the call cannot get from the
 * library is described as what it then is: for a command the host's own
 * error number from a `B` reply (or a platform error of the queue write).
 * @param status the status the call returned.
 * @param call the export's name ("OrvixPort_Init"; see
 *        orvixport_status_call_kind()), or NULL.
 * @return a text in English without a final full stop; never NULL.
 */
static inline const char* orvixport_status_text(int status, const char* call) {
  const int kind = orvixport_status_call_kind(call);
  const int any = kind == ORVIXPORT_STATUS_CALL_ANY;
  const int init = kind == ORVIXPORT_STATUS_CALL_INIT;
  const int query = kind == ORVIXPORT_STATUS_CALL_QUERY;
  const int street = kind == ORVIXPORT_STATUS_CALL_STREET;
  const int command = kind == ORVIXPORT_STATUS_CALL_COMMAND;
  /* The calls that exchange a request with the host. */
  const int exchange = init || query || street || command;
  if (kind == ORVIXPORT_STATUS_CALL_VERSION) return "the interface version, not a status";
  switch (status) {
    case ORVIXPORT_OK: return "success";
    case ORVIXPORT_NO_HOST_AFTER_START:
      if (any) {
        return "no host window after starting the navigation application, or the start itself failed "
               "(OrvixPort_Init); always from OrvixPort_PositionStreetA, which sends nothing";
      }
      if (init || query) return "no host window after starting the navigation application, or the start itself failed";
      if (kind == ORVIXPORT_STATUS_CALL_STUB) return "always: this narrow form sends nothing";
      break;
    case ORVIXPORT_SHORT_REPLY:
      if (any) return "status reply shorter than 2 bytes (every command but OrvixPort_PositionStreet)";
      if (command) return "status reply shorter than 2 bytes";
      break;
    case ORVIXPORT_EMPTY_TEXT_REPLY:
      if (any) return "empty reply to OrvixPort_GetString";
      if (query) return "empty reply to the text query";
      if (init) return "empty reply to the handshake";
      break;
    case ORVIXPORT_NO_EXECUTABLE_PATH:
      if (any || init || query) {
        return "registry key missing, or value Path_EXE missing or longer than 200 bytes "
               "(99 characters and the terminating zero)";
      }
      break;
    case ORVIXPORT_REQUEST_FILE_CREATE:
      if (any) return "request file cannot be created (shared-file transport)";
      break;
    case ORVIXPORT_NO_WINDOW:
      if (any) {
        return "no host window recorded (OrvixPort_IsOpen, OrvixPort_Show, OrvixPort_Minimize); request file "
               "write failed (shared-file transport)";
      }
      if (kind == ORVIXPORT_STATUS_CALL_ISOPEN) return "no host window exists";
      if (kind == ORVIXPORT_STATUS_CALL_WINDOW) {
        return "no host window is recorded (OrvixPort_Init or OrvixPort_IsOpen records it)";
      }
      break;
    case ORVIXPORT_SHORT_STREET_REPLY:
      if (any) return "status reply shorter than 2 bytes (OrvixPort_PositionStreet)";
      if (street) return "status reply shorter than 2 bytes";
      break;
    case ORVIXPORT_UNEXPECTED_REPLY:
      if (any) return "reply letter not the expected one; reply file read failed (shared-file transport)";
      if (init || query) return "the reply does not begin with the letter G";
      if (street || command) return "the reply begins with neither A nor B, or is a B reply of 2 bytes";
      break;
    case ORVIXPORT_READ_FAILED:
      if (any) {
        return "reply to OrvixPort_GetString lacks the | separator; queue read failed for a reason other than "
               "time-out or broken queue, a reply longer than the capacity included";
      }
      if (query) return "the reply lacks the | separator, or could not be read (a reply longer than the capacity, for one)";
      if (init) return "the handshake's reply lacks the | separator, or could not be read (one longer than 20 bytes, for one)";
      if (street || command) return "the reply could not be read (one longer than 1000 bytes, for one)";
      break;
    case ORVIXPORT_REPLY_QUEUE_CLOSED:
      if (any || exchange) return "host side of the reply queue closed";
      break;
    case ORVIXPORT_NOT_CONNECTED:
      if (any || street || command) return "the host window answered the announcement with 0, or no host window is recorded";
      if (init || query) return "the host window answered the announcement with 0 (it refused it, or it has gone)";
      break;
    case ORVIXPORT_OUT_OF_MEMORY:
      return "a block the call needed could not be obtained (out of memory); no exception ever leaves the library";
    case ORVIXPORT_INVALID_ARGUMENT:
      if (any) {
        return "invalid argument: a negative capacity for OrvixPort_GetString or a null output for "
               "OrvixPort_PositionStreet, and nothing is sent; or a null text buffer for OrvixPort_GetString "
               "where its reply held a value to copy";
      }
      if (query) {
        return "invalid argument: a negative capacity, and nothing is sent; or a null text buffer where the reply "
               "held a value to copy";
      }
      if (street) return "invalid argument: a null output; nothing is sent";
      break;
    case ORVIXPORT_REPLY_FILE_OPEN:
      if (any) return "reply file cannot be opened (shared-file transport)";
      break;
    case ORVIXPORT_LINE_TOO_LONG:
      if (any || exchange) return "a request line longer than a queue message (1024 bytes): the queue write's platform error";
      break;
    case ORVIXPORT_NO_REPLY:
      if (any) return "no reply within the read time-out";
      if (init) return "no reply to the handshake within five read time-outs of 500 ms";
      if (exchange) return "no reply within the read time-out (500 ms)";
      break;
    case ORVIXPORT_NO_REPLY_EVENT:
      if (any) return "reply event not signalled in time (shared-file transport)";
      break;
    default: break;
  }
  /* A number the library does not give this call for a reason of its own. */
  if (any) {
    return status > 0 ? "platform error number of a failed queue write, or the number the host sent after B"
                      : "negated platform error number of the repeated queue write, or the number the host sent after B";
  }
  if (street || command) {
    return status > 0 ? "the number the host sent after B, or the platform error number of a failed queue write"
                      : "the number the host sent after B, or the negated platform error number of the repeated "
                        "queue write";
  }
  if (init || query) {
    return status > 0 ? "platform error number of a failed queue write"
                      : "negated platform error number of the repeated queue write";
  }
  return "not a status this call returns";
}

#ifdef __cplusplus
}  // extern "C"
#endif

#endif /* ORVIXPORT_STATUS_H_ */

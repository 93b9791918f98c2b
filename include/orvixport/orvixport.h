/* OrvixPort: remote control of the Orvix navigation application.
 *
 * Conventions
 * - Every function runs on the caller's thread and returns an int status:
 *   0 is success, everything else is listed in `OrvixPortStatus` below
 *   (OrvixPort_Version returns the interface version instead).
 * - UTF-16 text is `char16_t` (16-bit units, zero-terminated); narrow text
 *   is `const char*` (zero-terminated bytes). A null text pointer counts as
 *   the empty text everywhere.
 * - UTF-16 texts are converted to the host's code page (UTF-8 once
 *   OrvixPort_Init has run). Narrow texts of OrvixPort_MessageBoxA and of
 *   the narrow OrvixPort_OpenFile are system ANSI text and are converted
 *   likewise; every other narrow text goes to the host byte for byte.
 * - Output buffers are owned by the caller; the library keeps no pointer
 *   to anything the caller passes.
 * - Nothing here is thread-safe: a caller using the library from several
 *   threads serialises its calls.
 * - Exceptions never leave the library; a failed allocation returns
 *   ORVIXPORT_OUT_OF_MEMORY.
 * - Two narrow forms are C++ overloads (mangled names): the narrow
 *   OrvixPort_OpenFile and OrvixPort_PositionStreetA. C callers use the
 *   UTF-16 OrvixPort_OpenFile.
 */
#ifndef ORVIXPORT_ORVIXPORT_H_
#define ORVIXPORT_ORVIXPORT_H_

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#include <uchar.h>
#endif

#if defined(ORVIXPORT_BUILDING_LIBRARY)
#define ORVIXPORT_EXPORT __attribute__((visibility("default")))
#else
#define ORVIXPORT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. Besides these, a status may be the platform error number of
 * a failed queue write (> 0), its negation for a failed second write (< 0),
 * or any number the host sent after a `B` reply. */
enum OrvixPortStatus {
  ORVIXPORT_OK = 0,                      /* success */
  ORVIXPORT_NO_HOST_AFTER_START = 1,     /* no host window after starting the host, or the start failed; always from OrvixPort_PositionStreetA */
  ORVIXPORT_SHORT_REPLY = 2,             /* status reply shorter than 2 bytes */
  ORVIXPORT_EMPTY_TEXT_REPLY = 3,        /* empty reply to OrvixPort_GetString */
  ORVIXPORT_NO_EXECUTABLE_PATH = 4,      /* registry key missing, or Path_EXE missing or longer than 200 bytes */
  ORVIXPORT_REQUEST_FILE_CREATE = 5,     /* request file cannot be created (shared-file transport) */
  ORVIXPORT_NO_WINDOW = 6,               /* no host window (IsOpen, Show, Minimize); request file write failed (shared files) */
  ORVIXPORT_SHORT_STREET_REPLY = 8,      /* status reply shorter than 2 bytes (OrvixPort_PositionStreet) */
  ORVIXPORT_UNEXPECTED_REPLY = 9,        /* reply letter not the expected one; reply file read failed (shared files) */
  ORVIXPORT_READ_FAILED = 10,            /* text reply without `|`; queue read failed (reply longer than the capacity included) */
  ORVIXPORT_REPLY_QUEUE_CLOSED = 11,     /* host side of the reply queue closed */
  ORVIXPORT_NOT_CONNECTED = 12,          /* the host refused the announcement, or no host window is recorded */
  ORVIXPORT_OUT_OF_MEMORY = 14,          /* a block the call needed could not be obtained (the platform's ERROR_OUTOFMEMORY) */
  ORVIXPORT_INVALID_ARGUMENT = 87,       /* a required output is null or a capacity negative (the platform's ERROR_INVALID_PARAMETER) */
  ORVIXPORT_REPLY_FILE_OPEN = 88,        /* reply file cannot be opened (shared-file transport) */
  ORVIXPORT_LINE_TOO_LONG = 122,         /* request line longer than a queue message (the platform's ERROR_INSUFFICIENT_BUFFER) */
  ORVIXPORT_NO_REPLY = 1007,             /* no reply within the read time-out */
  ORVIXPORT_NO_REPLY_EVENT = 2007        /* reply event not signalled in time (shared-file transport) */
};

/* ---- connection ---- */
ORVIXPORT_EXPORT int OrvixPort_Version(void);
ORVIXPORT_EXPORT int OrvixPort_Init(void);
ORVIXPORT_EXPORT int OrvixPort_GetString(const char* payload, int capacity, char* text);
ORVIXPORT_EXPORT int OrvixPort_IsOpen(void);
ORVIXPORT_EXPORT int OrvixPort_Show(void);
ORVIXPORT_EXPORT int OrvixPort_Minimize(void);

/* ---- commands ---- */
ORVIXPORT_EXPORT int OrvixPort_CloseOrvix(void);
ORVIXPORT_EXPORT int OrvixPort_Cobertura(void);
ORVIXPORT_EXPORT int OrvixPort_PositionStreet(char16_t* output);
ORVIXPORT_EXPORT int OrvixPort_MessageBox(const char16_t* text, const char16_t* caption, int type, int flags);
ORVIXPORT_EXPORT int OrvixPort_MessageBoxA(const char* text, const char* caption, int type, int flags);
ORVIXPORT_EXPORT int OrvixPort_OpenFile(const char16_t* path);
ORVIXPORT_EXPORT int OrvixPort_New_Waypoint(const char16_t* name, const char16_t* description, double latitude,
                                            double longitude, double altitude, const char16_t* icon);
ORVIXPORT_EXPORT int OrvixPort_New_WaypointA(const char* name, const char* description, double latitude,
                                             double longitude, double altitude, const char* icon);
ORVIXPORT_EXPORT int OrvixPort_Delete_Waypoint(const char16_t* name);
ORVIXPORT_EXPORT int OrvixPort_Delete_WaypointA(const char* name);
ORVIXPORT_EXPORT int OrvixPort_CenterCoordinate(double latitude, double longitude, double zoom);
ORVIXPORT_EXPORT int OrvixPort_ExecCommand(int command);
ORVIXPORT_EXPORT int OrvixPort_Goto(double latitude, double longitude, const char16_t* name);
ORVIXPORT_EXPORT int OrvixPort_GotoA(double latitude, double longitude, const char* name);
ORVIXPORT_EXPORT int OrvixPort_NewPoint_nmea(const char16_t* sentence, const char16_t* ignored);
ORVIXPORT_EXPORT int OrvixPort_NewPoint_nmeaA(const char* sentence);
ORVIXPORT_EXPORT int OrvixPort_GotoRuta(const char16_t* route);
ORVIXPORT_EXPORT int OrvixPort_GotoRutaA(const char* route);
ORVIXPORT_EXPORT int OrvixPort_Mod_GPSini(const char16_t* port, const char16_t* speed, const char16_t* protocol);
ORVIXPORT_EXPORT int OrvixPort_Mod_GPSiniA(const char* port, const char* speed, const char* protocol);

#ifdef __cplusplus
} /* extern "C" */

/* The two decorated exports (C++ linkage). */
ORVIXPORT_EXPORT int OrvixPort_OpenFile(const char* path);
ORVIXPORT_EXPORT int OrvixPort_PositionStreetA();
#endif

#endif /* ORVIXPORT_ORVIXPORT_H_ */

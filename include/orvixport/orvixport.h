/**
 * @file orvixport.h
 * @brief OrvixPort: remote control of the Orvix navigation application.
 *
 * Each call turns its arguments into one request line for the running
 * navigation application (the host): a one-letter command, the byte `|`, a
 * payload and a line feed. The line travels over a freshly created pair of
 * point-to-point message queues, announced to the host's main window; the
 * library then waits up to 500 ms for the host's one-line reply and turns it
 * into an integer status. On Linux the handheld's services come from the
 * device emulation and `orvix-host` plays the host (see orvixctl(1) and
 * orvix-host(1)).
 *
 * @section orvixport_conventions Conventions
 * - Every function runs to completion on the caller's thread and returns an
 *   int status: 0 is success, the other values are listed in
 *   ::OrvixPortStatus (status.h, which also gives each one's name and
 *   meaning) and under @ref orvixport_command_status
 *   (OrvixPort_Version() returns the interface version instead).
 * - Call OrvixPort_Init() first. It finds or starts the host and makes
 *   UTF-8 the host's code page. Until a host window is recorded (by
 *   OrvixPort_Init() or OrvixPort_IsOpen()) every command returns
 *   ::ORVIXPORT_NOT_CONNECTED without reaching the host; only
 *   OrvixPort_GetString() connects by itself.
 * - Nothing here is thread-safe: a caller using the library from several
 *   threads serialises its calls. Calls block for their waits (up to about
 *   15 s in OrvixPort_Init(), 500 ms for a reply, more when the host's
 *   request queue is full).
 * - The announcement of a request has no time-out: every call that sends
 *   a request (and OrvixPort_Show() and OrvixPort_Minimize()) waits until
 *   the host's window has handled the window message, as the handheld's
 *   SendMessageW does, and callers may rely on that order. A host that is
 *   frozen inside its window procedure (stopped, in a debugger, looping)
 *   therefore blocks the caller for as long as it stays frozen; a host that
 *   has died answers at once (status ::ORVIXPORT_NOT_CONNECTED).
 * - Output buffers are owned by the caller; the library keeps no pointer to
 *   anything the caller passes.
 * - Exceptions never leave the library; a failed allocation returns
 *   ::ORVIXPORT_OUT_OF_MEMORY.
 * - Two narrow forms are C++ overloads (mangled names): the narrow
 *   OrvixPort_OpenFile(const char*) and OrvixPort_PositionStreetA(). C
 *   callers use the UTF-16 OrvixPort_OpenFile(const char16_t*).
 *
 * @section orvixport_text Text kinds
 * A null text pointer counts as the empty text everywhere: its field stays
 * empty and the request is still sent. Texts are never escaped: a `,`, `|`
 * or line feed inside a text goes into the payload as it is. Every text
 * parameter is one of three kinds:
 * - **UTF-16**: `const char16_t*`, zero-terminated 16-bit units. Converted
 *   to the host's code page: UTF-8 from the first OrvixPort_Init() on; before
 *   it, the system ANSI code page.
 * - **ANSI**: `const char*` in the system ANSI code page (Windows-1252 on the
 *   device emulation unless its device says otherwise). Converted to the
 *   host's code page like UTF-16 text. Only OrvixPort_MessageBoxA() and the
 *   narrow OrvixPort_OpenFile(const char*) take ANSI text.
 * - **host bytes**: `const char*` sent byte for byte; the caller provides
 *   them in the host's code page (UTF-8 once OrvixPort_Init() has run).
 *   Every other narrow text parameter is of this kind.
 *
 * @section orvixport_command_status Command statuses
 * Every command (all functions from OrvixPort_CloseOrvix() on, but
 * OrvixPort_PositionStreetA()) reads the host's status reply with room for
 * 1000 bytes and returns:
 * - 0 (::ORVIXPORT_OK) for a reply beginning with `A`; the rest is not read.
 * - For a reply `B`, one separator byte and a decimal number: that number,
 *   which may be any int, 0 and negative values included. Leading white space
 *   is skipped and the digits end at the first other byte; no digit gives 0.
 * - 9 (::ORVIXPORT_UNEXPECTED_REPLY) for any other first letter, or for a
 *   `B` reply of exactly 2 bytes.
 * - 2 (::ORVIXPORT_SHORT_REPLY) for a reply shorter than 2 bytes (8 from
 *   OrvixPort_PositionStreet()).
 * - 12 (::ORVIXPORT_NOT_CONNECTED) when no host window is recorded or the
 *   host refused the announcement; nothing is written.
 * - 1007 (::ORVIXPORT_NO_REPLY) when no reply came within 500 ms.
 * - 11 (::ORVIXPORT_REPLY_QUEUE_CLOSED) when the host closed its end of the
 *   reply queue.
 * - 10 (::ORVIXPORT_READ_FAILED) when the reply could not be read, for
 *   instance because it was longer than 1000 bytes.
 * - 122 (::ORVIXPORT_LINE_TOO_LONG) when the request line is longer than a
 *   queue message (1024 bytes with command, `|` and line feed).
 * - Another positive number: the platform error of a failed queue write; its
 *   negation when the write failed again 3 s after a time-out.
 * - 14 (::ORVIXPORT_OUT_OF_MEMORY) when a block the call needed could not be
 *   obtained.
 */
#ifndef ORVIXPORT_ORVIXPORT_H_
#define ORVIXPORT_ORVIXPORT_H_

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#include <uchar.h>
#endif

/* On Windows the functions come from OrvixPort.dll: exported while it is
 * built, imported by its callers (define ORVIXPORT_STATIC to call a copy
 * linked in). Elsewhere the shared library's default visibility. */
#if defined(_WIN32)
#if defined(ORVIXPORT_BUILDING_LIBRARY)
#define ORVIXPORT_EXPORT __declspec(dllexport)
#elif defined(ORVIXPORT_STATIC)
#define ORVIXPORT_EXPORT
#else
#define ORVIXPORT_EXPORT __declspec(dllimport)
#endif
#elif defined(ORVIXPORT_BUILDING_LIBRARY)
#define ORVIXPORT_EXPORT __attribute__((visibility("default")))
#else
#define ORVIXPORT_EXPORT
#endif

#include <orvixport/status.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- connection ---- */

/**
 * The interface version. Touches no state and needs no connection.
 * @return always 4.
 */
ORVIXPORT_EXPORT int OrvixPort_Version(void);

/**
 * Sets up the connection to the host.
 *
 * Makes UTF-8 the host's code page (also when the call fails), reads the
 * host's executable path from the registry value `Path_EXE` of
 * HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\General and looks for the host's main
 * window (class `ORVOPOCKETMAINW`). When there is none, it starts the
 * executable, polls for the window every 100 ms up to 100 times and then
 * waits 5000 ms more, so that a start costs at least 5.1 s. Finally it
 * performs the handshake, the text query `F|0` (see OrvixPort_GetString())
 * with room for 20 reply bytes, during which a missing reply is read for up
 * to five times 500 ms, the request being sent anew on a new queue pair after
 * each of the second to fifth time-outs.
 *
 * Calling it again repeats the whole sequence: registry, window search and
 * handshake.
 *
 * @retval ORVIXPORT_OK the host answered the handshake with a text reply.
 * @retval ORVIXPORT_NO_EXECUTABLE_PATH the registry key or the value is
 *   missing, or the path is longer than 99 characters; the recorded host
 *   window is left as it was.
 * @retval ORVIXPORT_NO_HOST_AFTER_START the host could not be started, or
 *   its window did not appear; no host window is recorded.
 * @return otherwise the handshake's status, one of those of
 *   OrvixPort_GetString(). The host window found stays recorded then.
 */
ORVIXPORT_EXPORT int OrvixPort_Init(void);

/**
 * Text query: sends `F|payload` and hands back the value of the host's
 * text reply `G...|value`.
 *
 * When no host window is recorded, it first runs OrvixPort_Init() (whose
 * handshake is a text query of its own) and returns its status if that
 * fails, without sending the caller's query.
 *
 * @param payload host bytes, sent unchanged (null: empty payload).
 * @param capacity the most reply bytes to receive, >= 0. A reply longer than
 *   that is a read failure.
 * @param[out] text buffer of at least @p capacity bytes. On success it
 *   receives everything after the first `|` of the reply, zero-terminated:
 *   further `|` bytes and a trailing line feed are part of the value, which
 *   with its zero never exceeds capacity - 1 bytes. On failure it is left as
 *   it was.
 * @retval ORVIXPORT_OK the value is in @p text.
 * @retval ORVIXPORT_EMPTY_TEXT_REPLY the reply had no bytes.
 * @retval ORVIXPORT_UNEXPECTED_REPLY the reply does not begin with `G`.
 * @retval ORVIXPORT_READ_FAILED the reply has no `|`, or could not be read
 *   (longer than @p capacity, among other reasons).
 * @retval ORVIXPORT_INVALID_ARGUMENT @p capacity is negative (nothing is
 *   sent), or @p text is null and the reply held a value to copy: a null
 *   @p text changes nothing before that copy (the implicit OrvixPort_Init()
 *   and the query run, and a failing step gives its own status).
 * @retval ORVIXPORT_OUT_OF_MEMORY the reply buffer could not be obtained.
 * @return otherwise a status of OrvixPort_Init() (1, 4, ...) or of the
 *   exchange: 12, 1007, 11, 122 or a queue write error, as listed under
 *   @ref orvixport_command_status.
 */
ORVIXPORT_EXPORT int OrvixPort_GetString(const char* payload, int capacity, char* text);

/**
 * Looks for the host's main window and records the result, none included.
 * Sends no request. A window found this way lets the commands reach the
 * host without OrvixPort_Init(), but text then stays in the system ANSI code
 * page.
 * @retval ORVIXPORT_OK the host window exists.
 * @retval ORVIXPORT_NO_WINDOW there is none; no host window is recorded now,
 *   so the next OrvixPort_GetString() connects anew.
 */
ORVIXPORT_EXPORT int OrvixPort_IsOpen(void);

/**
 * Shows, restores and brings to the foreground the recorded host window.
 * The window is not searched afresh: a recorded window whose host has ended
 * still gives 0. Sends no request.
 * @retval ORVIXPORT_OK done.
 * @retval ORVIXPORT_NO_WINDOW no host window is recorded.
 */
ORVIXPORT_EXPORT int OrvixPort_Show(void);

/**
 * Minimises the recorded host window. As OrvixPort_Show(), the window is not
 * searched afresh. Sends no request.
 * @retval ORVIXPORT_OK done.
 * @retval ORVIXPORT_NO_WINDOW no host window is recorded.
 */
ORVIXPORT_EXPORT int OrvixPort_Minimize(void);

/* ---- commands ---- */

/**
 * Asks the host to close: sends `R|0`.
 * @return a command status (@ref orvixport_command_status). After 0 no host
 *   window is recorded any more: later commands return 12 and
 *   OrvixPort_GetString() connects anew. Any other status keeps it.
 */
ORVIXPORT_EXPORT int OrvixPort_CloseOrvix(void);

/**
 * Asks the host for its map coverage: sends `a|0`.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_Cobertura(void);

/**
 * Asks for the street at the current position: sends `e|0`.
 *
 * @param[out] output UTF-16 buffer of at least 1001 units, not null. Whatever
 *   the status, it receives the host's whole reply text widened from the
 *   host's code page and zero-terminated: the status letter first, then
 *   everything after it, the trailing line feed included (`A|Main Street` and a
 *   line feed for the street Main Street). When the exchange itself failed it holds the
 *   empty text. A zero byte inside the reply ends the text.
 * @retval ORVIXPORT_SHORT_STREET_REPLY the reply was shorter than 2 bytes.
 * @retval ORVIXPORT_INVALID_ARGUMENT @p output is null; nothing is sent.
 * @return otherwise a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_PositionStreet(char16_t* output);

/**
 * Shows a message box in the host: sends `T|1|text|caption|type|flags`, the
 * two integers in decimal. Five fields always, empty texts leave theirs
 * empty: two empty texts with 0 and 0 give `T|1|||0|0`.
 * @param text UTF-16 text.
 * @param caption UTF-16 text.
 * @param type passed on as they are; their meaning is the host's.
 * @param flags passed on as they are; their meaning is the host's.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_MessageBox(const char16_t* text, const char16_t* caption, int type, int flags);

/**
 * OrvixPort_MessageBox() with ANSI text: the whole payload is converted from
 * the system ANSI code page to the host's (so é, byte 0xE9 in Windows-1252,
 * reaches a UTF-8 host as 0xC3 0xA9).
 * @param text ANSI text.
 * @param caption ANSI text.
 * @param type passed on as they are.
 * @param flags passed on as they are.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_MessageBoxA(const char* text, const char* caption, int type, int flags);

/**
 * Opens a file in the host: sends `D|path` (`D|` for an empty path).
 * @param path UTF-16 text, a path as the host understands it.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_OpenFile(const char16_t* path);

/**
 * Creates a waypoint: sends `M|name,description,LAT,LON,ALT,icon`, each
 * number with six decimals as printf's "%f" writes them
 * (`M|,b,1.000000,2.000000,3.000000,` for a null name and icon).
 * @param name UTF-16 text.
 * @param description UTF-16 text.
 * @param icon UTF-16 text.
 * @param latitude the waypoint's position.
 * @param longitude the waypoint's position.
 * @param altitude the waypoint's position.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_New_Waypoint(const char16_t* name, const char16_t* description, double latitude,
                                            double longitude, double altitude, const char16_t* icon);

/**
 * OrvixPort_New_Waypoint() with host bytes; the same arguments in ASCII send
 * the same request.
 * @param name host bytes.
 * @param description host bytes.
 * @param icon host bytes.
 * @param latitude the waypoint's position.
 * @param longitude the waypoint's position.
 * @param altitude the waypoint's position.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_New_WaypointA(const char* name, const char* description, double latitude,
                                             double longitude, double altitude, const char* icon);

/**
 * Deletes a waypoint: sends `N|name`.
 * @param name UTF-16 text.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_Delete_Waypoint(const char16_t* name);

/**
 * OrvixPort_Delete_Waypoint() with host bytes.
 * @param name host bytes.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_Delete_WaypointA(const char* name);

/**
 * Centres the map: sends `O|LAT,LON,ZOOM`, each number with six decimals as
 * printf's "%f" writes them (1.5, -2.25 and 0 give
 * `O|1.500000,-2.250000,0.000000`). Numbers are never cut: 1e300 is sent
 * with all its 301 digits.
 * @param latitude the new centre.
 * @param longitude the new centre.
 * @param zoom the zoom as the host understands it.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_CenterCoordinate(double latitude, double longitude, double zoom);

/**
 * Runs one of the host's numbered commands: sends `I|command` in decimal
 * (`I|-12` for -12). The numbers' meaning is the host's.
 * @param command the command's number.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_ExecCommand(int command);

/**
 * Sends the host to a coordinate: `S|LAT,LON,,,name`, each number with
 * exactly seven decimals, cut without rounding (2.5 and -0.25 with Home give
 * `S|2.5000000,-0.2500000,,,Home`; 2.12345678 is written 2.1234567). A null
 * or empty name leaves the payload ending in `,,,`.
 * @param latitude the destination.
 * @param longitude the destination.
 * @param name UTF-16 text naming the destination.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_Goto(double latitude, double longitude, const char16_t* name);

/**
 * OrvixPort_Goto() with host bytes: the name goes to the host unchanged.
 * @param latitude the destination.
 * @param longitude the destination.
 * @param name host bytes naming the destination.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_GotoA(double latitude, double longitude, const char* name);

/**
 * Hands the host a new position as an NMEA sentence: sends `E|sentence`.
 * @param sentence UTF-16 text.
 * @param ignored has no effect on the request; may be null.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_NewPoint_nmea(const char16_t* sentence, const char16_t* ignored);

/**
 * OrvixPort_NewPoint_nmea() with host bytes.
 * @param sentence host bytes.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_NewPoint_nmeaA(const char* sentence);

/**
 * Sends the host along a route: `f|route`.
 * @param route UTF-16 text naming the route.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_GotoRuta(const char16_t* route);

/**
 * OrvixPort_GotoRuta() with host bytes.
 * @param route host bytes naming the route.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_GotoRutaA(const char* route);

/**
 * Changes the host's GPS settings: sends `c|port,speed,protocol`. Texts
 * are never cut; a line over 1024 bytes returns ::ORVIXPORT_LINE_TOO_LONG.
 * @param port UTF-16 text.
 * @param speed UTF-16 text.
 * @param protocol UTF-16 text.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_Mod_GPSini(const char16_t* port, const char16_t* speed, const char16_t* protocol);

/**
 * OrvixPort_Mod_GPSini() with host bytes.
 * @param port host bytes.
 * @param speed host bytes.
 * @param protocol host bytes.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_Mod_GPSiniA(const char* port, const char* speed, const char* protocol);

#ifdef __cplusplus
} /* extern "C" */

/* The two decorated exports (C++ linkage). */

/**
 * OrvixPort_OpenFile() with an ANSI path, converted from the system ANSI
 * code page to the host's. C++ only.
 * @param path ANSI text, a path as the host understands it.
 * @return a command status (@ref orvixport_command_status).
 */
ORVIXPORT_EXPORT int OrvixPort_OpenFile(const char* path);

/**
 * Kept for compatibility: there is no narrow form of the street query. Sends
 * nothing, reads no state, gives no text back; use
 * OrvixPort_PositionStreet(). C++ only.
 * @return always 1 (::ORVIXPORT_NO_HOST_AFTER_START).
 */
ORVIXPORT_EXPORT int OrvixPort_PositionStreetA();
#endif

#endif /* ORVIXPORT_ORVIXPORT_H_ */

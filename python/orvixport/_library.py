"""Loading liborvixport and declaring its 28 exports for ctypes.

The library is the one named by ORVIXPORT_LIBRARY (a path), else
liborvixport.so.1 as the dynamic loader finds it. Two narrow forms are C++
overloads and exported under their mangled names.
"""

import ctypes
import os
import threading

_lock = threading.Lock()
_library = None

_int, _double = ctypes.c_int, ctypes.c_double
_text = ctypes.c_char_p  # narrow text, or UTF-16 units passed as bytes
_buffer = ctypes.c_void_p

# name in the library -> (Python name, argument types)
EXPORTS = {
    "OrvixPort_Version": ("Version", []),
    "OrvixPort_Init": ("Init", []),
    "OrvixPort_GetString": ("GetString", [_text, _int, _buffer]),
    "OrvixPort_IsOpen": ("IsOpen", []),
    "OrvixPort_Show": ("Show", []),
    "OrvixPort_Minimize": ("Minimize", []),
    "OrvixPort_CloseOrvix": ("CloseOrvix", []),
    "OrvixPort_Cobertura": ("Cobertura", []),
    "OrvixPort_PositionStreet": ("PositionStreet", [_buffer]),
    "_Z25OrvixPort_PositionStreetAv": ("PositionStreetA", []),
    "OrvixPort_MessageBox": ("MessageBox", [_text, _text, _int, _int]),
    "OrvixPort_MessageBoxA": ("MessageBoxA", [_text, _text, _int, _int]),
    "OrvixPort_OpenFile": ("OpenFile", [_text]),
    "_Z18OrvixPort_OpenFilePKc": ("OpenFileA", [_text]),
    "OrvixPort_New_Waypoint": ("New_Waypoint", [_text, _text, _double, _double, _double, _text]),
    "OrvixPort_New_WaypointA": ("New_WaypointA", [_text, _text, _double, _double, _double, _text]),
    "OrvixPort_Delete_Waypoint": ("Delete_Waypoint", [_text]),
    "OrvixPort_Delete_WaypointA": ("Delete_WaypointA", [_text]),
    "OrvixPort_CenterCoordinate": ("CenterCoordinate", [_double, _double, _double]),
    "OrvixPort_ExecCommand": ("ExecCommand", [_int]),
    "OrvixPort_Goto": ("Goto", [_double, _double, _text]),
    "OrvixPort_GotoA": ("GotoA", [_double, _double, _text]),
    "OrvixPort_NewPoint_nmea": ("NewPoint_nmea", [_text, _text]),
    "OrvixPort_NewPoint_nmeaA": ("NewPoint_nmeaA", [_text]),
    "OrvixPort_GotoRuta": ("GotoRuta", [_text]),
    "OrvixPort_GotoRutaA": ("GotoRutaA", [_text]),
    "OrvixPort_Mod_GPSini": ("Mod_GPSini", [_text, _text, _text]),
    "OrvixPort_Mod_GPSiniA": ("Mod_GPSiniA", [_text, _text, _text]),
}


class Functions:
    """The exports, each a ctypes function returning int."""

    def __init__(self, library):
        self.library = library
        for symbol, (name, arguments) in EXPORTS.items():
            function = getattr(library, symbol)
            function.argtypes = arguments
            function.restype = _int
            setattr(self, name, function)


def library_path():
    return os.environ.get("ORVIXPORT_LIBRARY") or "liborvixport.so.1"


def functions():
    """The exports of the library, loaded at the first use."""
    global _library
    with _lock:
        if _library is None:
            _library = Functions(ctypes.CDLL(library_path()))
        return _library

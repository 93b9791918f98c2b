"""OrvixPort from Python: remote control of the Orvix navigation application.

Each function calls the export of liborvixport of the same name (see
<orvixport/orvixport.h>) and returns its int status; compare it with
:class:`Status`. Texts are Python strings:

- UTF-16 texts (the plain forms, such as :func:`goto`) take ``str``,
  lone surrogates included; the library converts them to the host's code
  page.
- Host bytes (the ``_a`` forms but two) take ``bytes``, sent byte for byte,
  or ``str``, sent as UTF-8 (the host's code page once :func:`init` ran).
- ANSI texts (:func:`message_box_a`, :func:`open_file_a`) take ``bytes`` in
  the system ANSI code page, or ``str``, encoded as Windows-1252 (the device
  emulation's ANSI code page).

``None`` is the null pointer, which the library takes as the empty text. A
text with a zero character inside is refused (``ValueError``): the library
would see only the part before it.

The library is ORVIXPORT_LIBRARY (a path), else liborvixport.so.1 as the
dynamic loader finds it; it opens the device in ORVIX_DEVICE at its first
device call, once per process.
"""

import ctypes

from orvixport._library import functions
from orvixport.status import Status, status_name

__all__ = [
    "Status", "status_name", "Reply", "version", "init", "get_string", "is_open", "show", "minimize",
    "close_orvix", "cobertura", "position_street", "position_street_a", "message_box", "message_box_a",
    "open_file", "open_file_a", "new_waypoint", "new_waypoint_a", "delete_waypoint", "delete_waypoint_a",
    "center_coordinate", "exec_command", "goto", "goto_a", "new_point_nmea", "new_point_nmea_a", "goto_ruta",
    "goto_ruta_a", "mod_gpsini", "mod_gpsini_a", "STREET_UNITS",
]

# The street query's output buffer, in UTF-16 units (the header's minimum).
STREET_UNITS = 1001


class Reply:
    """The status of a call that also gives a text back, and that text."""

    def __init__(self, status, text):
        self.status = status
        self.text = text

    def __iter__(self):
        return iter((self.status, self.text))

    def __eq__(self, other):
        return tuple(self) == tuple(other)

    def __repr__(self):
        return "Reply(%r, %r)" % (self.status, self.text)


def _wide(text):
    if text is None:
        return None
    if not isinstance(text, str):
        raise TypeError("a UTF-16 text is a str, not %s" % type(text).__name__)
    if "\0" in text:
        raise ValueError("a text holds a zero character: the library would see only the part before it")
    return text.encode("utf-16-le", "surrogatepass") + b"\0\0"


def _narrow(text, encoding="utf-8"):
    if text is None:
        return None
    if isinstance(text, str):
        text = text.encode(encoding)
    if not isinstance(text, (bytes, bytearray)):
        raise TypeError("a narrow text is bytes or str, not %s" % type(text).__name__)
    if b"\0" in text:
        raise ValueError("a text holds a zero byte: the library would see only the part before it")
    return bytes(text)


def _ansi(text):
    return _narrow(text, "cp1252")


def version():
    """The interface version (no status)."""
    return functions().Version()


def init():
    return functions().Init()


def get_string(payload, capacity=1000):
    """The text query: ``Reply(status, bytes)``, the text as the host sent it
    (its code page, a final line feed kept), at most ``capacity`` bytes."""
    if capacity < 0:
        raise ValueError("a negative capacity")
    buffer = ctypes.create_string_buffer(capacity + 1)
    status = functions().GetString(_narrow(payload), capacity, ctypes.cast(buffer, ctypes.c_void_p))
    return Reply(status, buffer.value)


def is_open():
    return functions().IsOpen()


def show():
    return functions().Show()


def minimize():
    return functions().Minimize()


def close_orvix():
    return functions().CloseOrvix()


def cobertura():
    return functions().Cobertura()


def position_street():
    """The street query: ``Reply(status, str)``, the host's whole reply text
    (``"A|Main Street\\n"``), empty when the exchange failed."""
    buffer = (ctypes.c_uint16 * STREET_UNITS)()
    status = functions().PositionStreet(ctypes.cast(buffer, ctypes.c_void_p))
    units = list(buffer)
    end = units.index(0) if 0 in units else len(units)
    text = bytes(ctypes.string_at(ctypes.addressof(buffer), end * 2)).decode("utf-16-le", "surrogatepass")
    return Reply(status, text)


def position_street_a():
    """Kept for compatibility by the library: sends nothing, always 1."""
    return functions().PositionStreetA()


def message_box(text, caption, type=0, flags=0):
    return functions().MessageBox(_wide(text), _wide(caption), type, flags)


def message_box_a(text, caption, type=0, flags=0):
    return functions().MessageBoxA(_ansi(text), _ansi(caption), type, flags)


def open_file(path):
    return functions().OpenFile(_wide(path))


def open_file_a(path):
    return functions().OpenFileA(_ansi(path))


def new_waypoint(name, description, latitude, longitude, altitude=0.0, icon=""):
    return functions().New_Waypoint(_wide(name), _wide(description), latitude, longitude, altitude, _wide(icon))


def new_waypoint_a(name, description, latitude, longitude, altitude=0.0, icon=b""):
    return functions().New_WaypointA(_narrow(name), _narrow(description), latitude, longitude, altitude,
                                     _narrow(icon))


def delete_waypoint(name):
    return functions().Delete_Waypoint(_wide(name))


def delete_waypoint_a(name):
    return functions().Delete_WaypointA(_narrow(name))


def center_coordinate(latitude, longitude, zoom):
    return functions().CenterCoordinate(latitude, longitude, zoom)


def exec_command(command):
    return functions().ExecCommand(command)


def goto(latitude, longitude, name):
    return functions().Goto(latitude, longitude, _wide(name))


def goto_a(latitude, longitude, name):
    return functions().GotoA(latitude, longitude, _narrow(name))


def new_point_nmea(sentence, ignored=None):
    return functions().NewPoint_nmea(_wide(sentence), _wide(ignored))


def new_point_nmea_a(sentence):
    return functions().NewPoint_nmeaA(_narrow(sentence))


def goto_ruta(route):
    return functions().GotoRuta(_wide(route))


def goto_ruta_a(route):
    return functions().GotoRutaA(_narrow(route))


def mod_gpsini(port, speed, protocol):
    return functions().Mod_GPSini(_wide(port), _wide(speed), _wide(protocol))


def mod_gpsini_a(port, speed, protocol):
    return functions().Mod_GPSiniA(_narrow(port), _narrow(speed), _narrow(protocol))

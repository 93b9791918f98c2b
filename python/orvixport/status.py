"""OrvixPort's status codes, as <orvixport/status.h> names them.

The values are part of the library's interface; the test suite checks this
enum against the header, name for name and value for value.
"""

import enum


class Status(enum.IntEnum):
    """A status an export returns (besides these, a platform error number
    or any number the host sent after a ``B`` reply)."""

    OK = 0
    NO_HOST_AFTER_START = 1
    SHORT_REPLY = 2
    EMPTY_TEXT_REPLY = 3
    NO_EXECUTABLE_PATH = 4
    REQUEST_FILE_CREATE = 5
    NO_WINDOW = 6
    SHORT_STREET_REPLY = 8
    UNEXPECTED_REPLY = 9
    READ_FAILED = 10
    REPLY_QUEUE_CLOSED = 11
    NOT_CONNECTED = 12
    OUT_OF_MEMORY = 14
    INVALID_ARGUMENT = 87
    REPLY_FILE_OPEN = 88
    LINE_TOO_LONG = 122
    NO_REPLY = 1007
    NO_REPLY_EVENT = 2007


def status_name(value):
    """``ORVIXPORT_NO_REPLY`` for 1007; None for a number without a name."""
    try:
        return "ORVIXPORT_" + Status(value).name
    except ValueError:
        return None

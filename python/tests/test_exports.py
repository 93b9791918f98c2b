"""Every export through the module, against a real host: the request line
each call sends, the status it returns, and the texts it gives back."""

import pytest

import orvixport
from orvixport import Reply, Status

# (call, arguments, the request the host receives)
CALLS = [
    (orvixport.goto, (41.38, 2.17, "Pla\u00e7a"), b"S|41.3800000,2.1699999,,,Pla\xc3\xa7a\n"),
    (orvixport.goto_a, (1.5, -2.25, b"Caf\xe9"), b"S|1.5000000,-2.2500000,,,Caf\xe9\n"),  # host bytes as given
    (orvixport.goto_a, (0.0, 0.0, "Caf\u00e9"), b"S|0.0000000,0.0000000,,,Caf\xc3\xa9\n"),  # a str as UTF-8
    (orvixport.goto, (0.0, 0.0, None), b"S|0.0000000,0.0000000,,,\n"),  # None: the empty text
    (orvixport.open_file, ("\\Maps\\\U0001F30D.map",), b"D|\\Maps\\\xf0\x9f\x8c\x8d.map\n"),  # a surrogate pair
    (orvixport.open_file_a, (b"\\Mapa\xe9.map",), b"D|\\Mapa\xc3\xa9.map\n"),  # ANSI, converted
    (orvixport.open_file_a, ("\\Mapa\u00e9.map",), b"D|\\Mapa\xc3\xa9.map\n"),
    (orvixport.message_box, ("Hola \u20ac", "Nota", 1, 2), b"T|1|Hola \xe2\x82\xac|Nota|1|2\n"),
    (orvixport.message_box_a, (b"\x80", b"c", 0, 0), b"T|1|\xe2\x82\xac|c|0|0\n"),
    (orvixport.new_waypoint, ("Home", "d", 41.0, 2.0, 10.0, "i"), None),
    (orvixport.new_waypoint_a, (b"Home", b"d", 41.0, 2.0), None),
    (orvixport.delete_waypoint, ("Home",), b"N|Home\n"),
    (orvixport.center_coordinate, (1.0, 2.0, 3.0), None),
    (orvixport.exec_command, (-12,), b"I|-12\n"),
    (orvixport.new_point_nmea, ("$GPRMC,1", "ignored"), None),
    (orvixport.new_point_nmea_a, (b"$GPRMC,2",), None),
    (orvixport.goto_ruta, ("Girona",), None),
    (orvixport.goto_ruta_a, (b"Girona",), None),
    (orvixport.mod_gpsini, ("COM4", "4800", "NMEA"), None),
    (orvixport.mod_gpsini_a, (b"COM4", b"4800", b"NMEA"), None),
    (orvixport.cobertura, (), b"a|0\n"),
]


def test_version_needs_no_host():
    assert orvixport.version() == 4
    assert orvixport.position_street_a() == Status.NO_HOST_AFTER_START


def test_every_command_sends_its_request(orvix_host):
    assert orvixport.init() == Status.OK
    for call, arguments, request in CALLS:
        before = len(orvix_host.requests())
        status = call(*arguments)
        assert status == Status.OK, (call.__name__, arguments, status)
        sent = orvix_host.requests()[before:]
        assert len(sent) == 1, (call.__name__, sent)
        if request is not None:
            assert sent[0] == request, call.__name__
    state = orvix_host.state
    assert state["destination"]["name"] == ""
    assert state["executedCommands"] == [-12]
    assert state["gps"] == {"port": "COM4", "speed": "4800", "protocol": "NMEA"}
    assert orvixport.delete_waypoint_a(b"Nobody") == 4  # the host's own error number


def test_texts_come_back(orvix_host):
    assert orvixport.init() == Status.OK
    assert orvixport.get_string("0") == Reply(Status.OK, b"OrvixHost 1.0\n")
    status, text = orvixport.get_string(b"0", capacity=4)
    assert status == Status.READ_FAILED and text == b""  # longer than the capacity
    assert orvixport.position_street() == Reply(Status.OK, "A|Carrer de Mallorca\n")
    assert orvixport.is_open() == Status.OK
    assert orvixport.show() == Status.OK
    assert orvixport.minimize() == Status.OK
    assert orvix_host.state["window"]["minimized"] is True


def test_the_street_in_utf16(orvix_host_factory):
    host = orvix_host_factory(options=["--street", "Pla\u00e7a \U0001F30D"])
    assert orvixport.init() == Status.OK
    assert orvixport.position_street() == Reply(Status.OK, "A|Pla\u00e7a \U0001F30D\n")
    assert host.requests()[-1] == b"e|0\n"


@pytest.mark.parametrize("call, arguments", [
    (orvixport.goto, (0.0, 0.0, "a\0b")),
    (orvixport.goto_a, (0.0, 0.0, b"a\0b")),
    (orvixport.get_string, ("0\0",)),
])
def test_a_zero_inside_a_text_is_refused(call, arguments):
    with pytest.raises(ValueError):
        call(*arguments)


def test_wrong_kinds_of_text_are_refused():
    with pytest.raises(TypeError):
        orvixport.goto(0.0, 0.0, b"bytes for a UTF-16 text")
    with pytest.raises(TypeError):
        orvixport.goto_a(0.0, 0.0, 42)


def test_after_the_close_commands_find_no_connection(orvix_host):
    assert orvixport.init() == Status.OK
    assert orvixport.close_orvix() == Status.OK
    assert orvix_host.wait(5) == 0
    assert orvixport.cobertura() == Status.NOT_CONNECTED
    assert orvixport.is_open() == Status.NO_WINDOW

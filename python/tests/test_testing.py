"""The test helpers: the host fixture's log and state, replay of a recorded
session, and the comparison of requests with a golden list."""

import os
import subprocess

import pytest

import orvixport
from orvixport import Status
from orvixport.testing import assert_requests, escape_request, read_log, request_transcript


def test_the_fixture_gives_a_host_with_its_log_and_state(orvix_host):
    assert orvix_host.events("ready")[0]["pid"] == orvix_host.process.pid
    assert orvixport.init() == Status.OK
    assert orvixport.new_waypoint("Home", "", 41.38, 2.17) == Status.OK
    assert [line["event"] for line in orvix_host.log][-3:] == ["announce", "request", "reply"]
    assert orvix_host.state["waypoints"][0]["name"] == "Home"
    assert orvix_host.transcript() == ["F|0\\n", "M|Home,,41.380000,2.170000,0.000000,\\n"]


def test_a_recorded_session_replays_and_strict_catches_another_request(orvix_host_factory, tmp_path):
    script = tmp_path / "script.txt"
    script.write_text('on I payload "7" reply "B|7\\n"\non a silent\n')
    session = [(orvixport.init, ()), (orvixport.exec_command, (7,)), (orvixport.cobertura, ()),
               (orvixport.goto, (1.0, 2.0, "x"))]
    recorder = orvix_host_factory(script=script)
    assert [call(*arguments) for call, arguments in session] == [0, 7, Status.NO_REPLY, 0]
    recorder.stop()

    replay = orvix_host_factory(replay=recorder.log_path, strict=True)
    assert [call(*arguments) for call, arguments in session] == [0, 7, Status.NO_REPLY, 0]
    assert all(line["replay"] == "recorded" for line in replay.events("reply"))
    assert replay.state["destination"]["name"] == "x"
    assert replay.stop() == 0

    strict = orvix_host_factory(replay=recorder.log_path, strict=True)
    assert orvixport.init() == Status.OK
    assert orvixport.exec_command(8) == Status.REPLY_QUEUE_CLOSED
    assert strict.wait(5) == 3
    assert 'expected "I|7\\n", received "I|8\\n"' in strict.output


def test_requests_against_a_golden_list(orvix_host_factory, tmp_path):
    golden = tmp_path / "golden.txt"
    golden.write_text("F|0\\n\na|0\\n\n")
    host = orvix_host_factory(expect=golden)
    assert orvixport.init() == Status.OK
    assert orvixport.cobertura() == Status.OK
    assert_requests(host, golden)
    assert_requests(host.log_path, ["F|0\\n", "a|0\\n"])
    with pytest.raises(AssertionError) as difference:
        assert_requests(host, ["F|0\\n", "e|0\\n"])
    assert "-e|0\\n\n+a|0\\n" in str(difference.value)
    assert host.stop() == 0  # the host's own check agrees

    other = orvix_host_factory(expect=golden)
    assert orvixport.init() == Status.OK
    assert orvixport.position_street().status == Status.OK
    assert other.stop() == 3
    assert "+e|0\\n" in other.output


@pytest.mark.parametrize("data, line", [
    (b"F|0\n", "F|0\\n"),
    (b"S|Pla\xc3\xa7a\n", "S|Pla\u00e7a\\n"),
    (b"T|a\\b\r\t", "T|a\\\\b\\r\\t"),
    (b"D|\x00\x7f\xff", "D|\\x00\\x7f\\xff"),
    (b"E|\xed\xa0\x80", "E|\\xed\\xa0\\x80"),
])
def test_the_one_line_form_of_a_request(data, line):
    assert escape_request(data) == line


def test_the_one_line_form_is_orvixctls(orvix_host):
    orvixctl = os.environ.get("ORVIXCTL")
    if not orvixctl:
        pytest.skip("ORVIXCTL names no orvixctl")
    assert orvixport.init() == Status.OK
    for name in ["Pla\u00e7a", "a\\b", "tab\there", "\U0001F30D", "\ud800"]:
        assert orvixport.goto(0.0, 0.0, name) == Status.OK
    assert orvixport.goto_a(0.0, 0.0, b"\xff\x01") == Status.OK
    listed = subprocess.run([orvixctl, "log", "--requests", orvix_host.log_path], check=True,
                            capture_output=True).stdout.decode("utf-8")
    assert listed.splitlines() == orvix_host.transcript()
    assert request_transcript([b"F|0\n", b"F|0\n", b"a|0\n"]) == ["F|0\\n", "a|0\\n"]
    assert len(read_log(orvix_host.log_path)) == len(orvix_host.log)

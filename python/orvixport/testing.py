"""Test helpers for programs that call OrvixPort: a host emulator on a
temporary device, its log and state read back, and the requests it
received compared with a golden list.

The host is ``orvix-host``: ORVIX_HOST_PROGRAM (a path), else the one on
PATH. The one-line form of a request is the one ``orvixctl log
--requests`` prints and ``orvix-host --expect`` reads: its bytes, with
``\\\\`` for a backslash, ``\\n``, ``\\r`` and ``\\t``, ``\\xHH`` for other
control bytes, 0x7f and bytes that are not valid UTF-8; a handshake (F|0)
repeating the one right before it counts once.
"""

import difflib
import json
import os
import shutil
import signal
import subprocess
import time

__all__ = ["host_program", "make_device", "Host", "read_log", "escape_request", "request_transcript",
           "assert_requests"]


def host_program():
    """The orvix-host to run."""
    program = os.environ.get("ORVIX_HOST_PROGRAM") or shutil.which("orvix-host")
    if not program:
        raise RuntimeError("no orvix-host: set ORVIX_HOST_PROGRAM or put it on PATH")
    return program


def make_device(folder):
    """Sets the device folder up with orvix-host as its application."""
    subprocess.run([host_program(), "--init-device", str(folder)], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    return str(folder)


def read_log(path):
    """The JSON objects of a host log, in order; a line being written (or
    anything not JSON) is left out."""
    lines = []
    try:
        with open(path, "rb") as log:
            for raw in log:
                try:
                    line = json.loads(raw)
                except ValueError:
                    continue
                if isinstance(line, dict):
                    lines.append(line)
    except FileNotFoundError:
        pass
    return lines


def _utf8_sequence_length(data, i):
    lead = data[i]
    if 0xC2 <= lead <= 0xDF:
        length, minimum, value = 2, 0x80, lead & 0x1F
    elif 0xE0 <= lead <= 0xEF:
        length, minimum, value = 3, 0x800, lead & 0x0F
    elif 0xF0 <= lead <= 0xF4:
        length, minimum, value = 4, 0x10000, lead & 0x07
    else:
        return 0
    if i + length > len(data):
        return 0
    for k in range(1, length):
        if data[i + k] & 0xC0 != 0x80:
            return 0
        value = (value << 6) | (data[i + k] & 0x3F)
    if value < minimum or value > 0x10FFFF or 0xD800 <= value <= 0xDFFF:
        return 0
    return length


def escape_request(data):
    """One request's bytes as a line of the stable form."""
    out = []
    i = 0
    while i < len(data):
        c = data[i]
        if c == 0x5C:
            out.append("\\\\")
        elif c == 0x0A:
            out.append("\\n")
        elif c == 0x0D:
            out.append("\\r")
        elif c == 0x09:
            out.append("\\t")
        elif 0x20 <= c < 0x7F:
            out.append(chr(c))
        else:
            length = _utf8_sequence_length(data, i) if c >= 0x80 else 0
            if length:
                out.append(data[i:i + length].decode("utf-8"))
                i += length
                continue
            out.append("\\x%02x" % c)
        i += 1
    return "".join(out)


def request_transcript(requests):
    """The stable lines of a list of request bytes."""
    lines = []
    for i, request in enumerate(requests):
        if i > 0 and request == b"F|0\n" and requests[i - 1] == b"F|0\n":
            continue
        lines.append(escape_request(request))
    return lines


def _requests_of(source):
    if isinstance(source, Host):
        return source.requests()
    return [bytes.fromhex(line["hex"]) for line in read_log(source)
            if line.get("event") == "request" and isinstance(line.get("hex"), str)]


def assert_requests(source, golden):
    """Checks the requests of a Host or a log file against a golden file (a
    path) or a list of lines; on a difference raises AssertionError with a
    unified diff."""
    if isinstance(golden, (str, os.PathLike)):
        with open(golden, encoding="utf-8") as file:
            expected, name = file.read().splitlines(), str(golden)
    else:
        expected, name = list(golden), "expected"
    received = request_transcript(_requests_of(source))
    if received != expected:
        diff = "\n".join(difflib.unified_diff(expected, received, name, "received", lineterm=""))
        raise AssertionError("the requests differ:\n" + diff)


class Host:
    """orvix-host serving on a device, as a separate process, with its log
    and state in files.

    ``options`` are more orvix-host arguments (``["--street", "Rambla"]``);
    ``script``, ``replay`` (with ``timing`` and ``strict``) and ``expect``
    are files for the options of those names.
    """

    def __init__(self, device, folder, script=None, replay=None, timing=False, strict=False, expect=None,
                 options=()):
        self.device = str(device)
        folder = str(folder)
        os.makedirs(folder, exist_ok=True)
        self.log_path = os.path.join(folder, "host.log")
        self.state_path = os.path.join(folder, "state.json")
        self.output_path = os.path.join(folder, "host.out")
        argv = [host_program(), "--device", self.device, "--log", self.log_path, "--state", self.state_path]
        if script is not None:
            argv += ["--script", str(script)]
        if replay is not None:
            argv += ["--replay", str(replay)] + (["--timing"] if timing else []) + (["--strict"] if strict else [])
        if expect is not None:
            argv += ["--expect", str(expect)]
        argv += list(options)
        self.argv = argv
        self.process = None

    def start(self, timeout=10.0):
        """Starts the host and waits until its window is registered."""
        before = len(self.events("ready"))
        environment = dict(os.environ)
        environment.pop("ORVIX_HOST_SCRIPT", None)
        with open(self.output_path, "ab") as output:
            self.process = subprocess.Popen(self.argv, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT, env=environment, close_fds=True)
        deadline = time.monotonic() + timeout
        while len(self.events("ready")) <= before:
            if self.process.poll() is not None:
                raise RuntimeError("orvix-host ended (%s): %s" % (self.process.returncode, self.output))
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("orvix-host showed no window in %.0f s: %s" % (timeout, self.output))
            time.sleep(0.005)
        return self

    @property
    def log(self):
        """The host's log lines, parsed, as they are now."""
        return read_log(self.log_path)

    def events(self, event):
        return [line for line in self.log if line.get("event") == event]

    def _read_state(self):
        try:
            with open(self.state_path, "rb") as file:
                return json.load(file)
        except (FileNotFoundError, ValueError):
            return None

    @property
    def state(self, timeout=2.0):
        """The navigation state once it shows every request logged so far
        (the host replaces the state file right after each reply, so a
        caller's call may return a moment before); None before any."""
        deadline = time.monotonic() + timeout
        logged = len(self.events("request"))
        while True:
            state = self._read_state()
            if state is not None and state.get("requests", 0) >= logged:
                return state
            if time.monotonic() > deadline or (self.process is not None and self.process.poll() is not None):
                return state
            time.sleep(0.005)

    def requests(self):
        """The bytes of every request the host logged, in order."""
        return [bytes.fromhex(line["hex"]) for line in self.events("request") if isinstance(line.get("hex"), str)]

    def transcript(self):
        return request_transcript(self.requests())

    def wait_for(self, event, count=1, timeout=5.0):
        """Waits until the log holds `count` lines of `event`."""
        deadline = time.monotonic() + timeout
        while len(self.events(event)) < count:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.005)
        return True

    @property
    def output(self):
        try:
            with open(self.output_path, encoding="utf-8", errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    @property
    def returncode(self):
        return None if self.process is None else self.process.poll()

    def wait(self, timeout=5.0):
        """Waits for the host to end by itself: its exit code."""
        return self.process.wait(timeout)

    def stop(self, timeout=5.0):
        """Asks the host to leave (SIGTERM), then kills it: its exit code."""
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout)
        return self.process.returncode

    def __enter__(self):
        return self.start()

    def __exit__(self, *exception):
        self.stop()

"""The Python status enum against the C header it mirrors."""

import os
import re

from orvixport import Status, status_name

HEADER = os.path.join(os.environ.get("ORVIXPORT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "include", "orvixport", "status.h")


def header_statuses():
    with open(HEADER, encoding="utf-8") as file:
        text = file.read()
    enum = re.search(r"enum\s+OrvixPortStatus\s*\{(.*?)\}", text, re.S)
    assert enum, "no enum OrvixPortStatus in " + HEADER
    return {name: int(value) for name, value in re.findall(r"ORVIXPORT_(\w+)\s*=\s*(-?\d+)", enum.group(1))}


def test_the_enum_has_the_headers_names_and_values():
    statuses = header_statuses()
    assert len(statuses) >= 18
    assert {status.name: status.value for status in Status} == statuses


def test_names_as_the_header_spells_them():
    assert status_name(1007) == "ORVIXPORT_NO_REPLY"
    assert status_name(0) == "ORVIXPORT_OK"
    assert status_name(7) is None  # a number the host may send, no name
    assert Status.NOT_CONNECTED == 12

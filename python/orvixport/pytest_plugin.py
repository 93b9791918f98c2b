"""pytest fixtures for testing programs that call OrvixPort.

In a conftest.py::

    pytest_plugins = ["orvixport.pytest_plugin"]

- ``orvix_device``: one temporary device for the session, set up with
  orvix-host as its application; ORVIX_DEVICE names it (the library opens
  its device once per process, so the session shares one).
- ``orvix_host``: a running host on it for one test, with its own log and
  state (:class:`orvixport.testing.Host`: ``.log``, ``.state``,
  ``.requests()``, ``.transcript()``); stopped when the test ends.
- ``orvix_host_factory``: starts hosts with options (a script, a replay, a
  golden file), ``orvix_host_factory(script=path)``; each is stopped when
  the test ends.
"""

import os

import pytest

from orvixport.testing import Host, make_device


@pytest.fixture(scope="session")
def orvix_device(tmp_path_factory):
    device = make_device(tmp_path_factory.mktemp("orvix") / "device")
    previous = os.environ.get("ORVIX_DEVICE")
    os.environ["ORVIX_DEVICE"] = device
    yield device
    if previous is None:
        os.environ.pop("ORVIX_DEVICE", None)
    else:
        os.environ["ORVIX_DEVICE"] = previous


@pytest.fixture
def orvix_host_factory(orvix_device, tmp_path):
    hosts = []

    def start(**options):
        host = Host(orvix_device, tmp_path / ("host%d" % len(hosts)), **options)
        hosts.append(host)
        return host.start()

    yield start
    for host in hosts:
        host.stop()


@pytest.fixture
def orvix_host(orvix_host_factory):
    return orvix_host_factory()

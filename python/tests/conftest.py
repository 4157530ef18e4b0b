"""Fixtures: the library's keys pointed at a temporary folder, and the simulator.

Environment:
    ZELMARKDAQ_LIBRARY: the libZelmarkDaq.so.1 under test (read by the package).
    ZELSIM: the simulator program, e.g. <build>/sim/zelsim.

The simulator serves two Ethernet devices on 127.0.9.2 and 127.0.9.3, a block
of loopback addresses that no other test program of this repository takes, on
the standard Modbus port (root only).
"""

from __future__ import annotations

import os
import pathlib
import socket
import subprocess
import threading
from dataclasses import dataclass
from typing import Dict, Iterator, List

import pytest

import zelmarkdaq

SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[2]
CONSTANTS_FILE = SOURCE_ROOT / "data" / "zel_constants.json"


@dataclass(frozen=True)
class SimDevice:
    """One simulated device as the simulator was told to serve it."""

    model: str
    address: str
    serial: int
    device_type: int


HERON = SimDevice("heron", "127.0.9.2", 470090002, zelmarkdaq.DeviceType.HERON)
WREN = SimDevice("wren", "127.0.9.3", 440090003, zelmarkdaq.DeviceType.WREN)
SIM_DEVICES = (HERON, WREN)
# An address in the block where nothing answers.
SILENT_ADDRESS = "127.0.9.99"


@dataclass
class LibraryFolder:
    """The temporary folder the library's file keys point at, and those keys."""

    path: pathlib.Path
    settings: Dict[str, object]


@pytest.fixture(scope="session", autouse=True)
def library_folder(tmp_path_factory: pytest.TempPathFactory) -> LibraryFolder:
    """Points every file key of the library at a temporary folder, with
    broadcasting and the process registry off, before any test runs."""
    folder = tmp_path_factory.mktemp("zel")
    ips = folder / "zel_specific_ips.config"
    ips.write_text("".join(device.address + "\n" for device in SIM_DEVICES))
    settings: Dict[str, object] = {
        # First, so that no later call starts the registry on its fixed port.
        "ZEL_RPC_ENABLE": 0,
        "ZEL_SCAN_INADDR_BROADCAST_ENABLED": 0,
        "ZEL_DEBUG_LOG_FILE": str(folder / "zel.log"),
        "ZEL_AUTO_IPS_FILE": str(folder / "zel_auto_ips.json"),
        "ZEL_CONSTANTS_FILE": str(CONSTANTS_FILE),
        "ZEL_SPECIFIC_IPS_FILE": str(ips),
    }
    for key, value in settings.items():
        zelmarkdaq.write_config(key, value)
    return LibraryFolder(folder, settings)


class Simulator:
    """A zelsim process; its output is collected by a thread so it never blocks."""

    def __init__(self, program: str, arguments: List[str]) -> None:
        self.process = subprocess.Popen(
            [program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True
        )
        self.lines: List[str] = []
        self.ready = threading.Event()
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()

    def _collect(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith("zelsim: ready"):
                self.ready.set()
        self.ready.set()  # ended: wake the waiter, which checks the process

    def output(self) -> str:
        return "\n".join(self.lines)

    def stop(self) -> None:
        if self.process.poll() is None:
            os.kill(self.process.pid, 15)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, 9)
                self.process.wait(timeout=10)
        self._reader.join(timeout=10)


def _wait_until_answers(address: str, port: int, seconds: float) -> None:
    with socket.create_connection((address, port), timeout=seconds):
        pass


@pytest.fixture(scope="session")
def sim(library_folder: LibraryFolder) -> Iterator[Simulator]:
    """The simulator with the devices of SIM_DEVICES, stopped by its pid at the end."""
    program = os.environ.get("ZELSIM")
    if not program:
        pytest.fail("set ZELSIM to the zelsim program of the build under test")
    if os.geteuid() != 0:
        pytest.skip("the simulated devices use the standard Modbus port 502, which needs root")
    arguments = ["--max-seconds", "600"]
    for device in SIM_DEVICES:
        arguments += ["--device", f"{device.model}:{device.address}:serial={device.serial}:ethernet"]
    simulator = Simulator(program, arguments)
    try:
        if not simulator.ready.wait(timeout=20) or simulator.process.poll() is not None:
            pytest.fail("zelsim did not start:\n" + simulator.output())
        for device in SIM_DEVICES:
            _wait_until_answers(device.address, 502, 5)
        yield simulator
    finally:
        simulator.stop()


@pytest.fixture
def heron(sim: Simulator) -> Iterator[zelmarkdaq.Device]:
    """The simulated Heron, open over Ethernet; closed after the test."""
    device = zelmarkdaq.open("HERON", "ETHERNET", HERON.address)
    try:
        yield device
    finally:
        device.close()

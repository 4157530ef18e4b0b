"""Python interface to libZelmarkDaq, the library for Zelmark data-acquisition devices.

A thin layer over the C library (``libZelmarkDaq.so.1``) through :mod:`ctypes`:
no compiled extension. The library is found through the environment variable
``ZELMARKDAQ_LIBRARY`` (a path), else the system's loader.

Example::

    import zelmarkdaq

    with zelmarkdaq.open("HERON", "ETHERNET", "127.0.0.2") as device:
        print(device.read("AIN0"))
        device.write("DAC0", 1.5)
        with device.stream(["AIN0", "AIN1"], rate=1000, scans_per_read=100) as stream:
            for block in stream:          # NumPy arrays of shape (100, 2)
                print(block.mean(axis=0))
                break

Every error code of the library raises :class:`ZelError`; a warning code
(201-204) is issued as a :class:`ZelWarning` through :mod:`warnings`.
"""

from __future__ import annotations

from .constants import DUMMY_VALUE, ConnectionType, DeviceType, ErrorCode, ThermocoupleType
from .device import Device, DeviceRecord, HandleInfo, Register, Value, list_devices, open, resolve
from .errors import ZelError, ZelWarning, error_text
from .library import read_config, read_config_string, tc_volts_to_temp, write_config
from .stream import Stream

__version__ = "1.2308.0"

__all__ = [
    "ConnectionType",
    "DUMMY_VALUE",
    "Device",
    "DeviceRecord",
    "DeviceType",
    "ErrorCode",
    "HandleInfo",
    "Register",
    "Stream",
    "ThermocoupleType",
    "Value",
    "ZelError",
    "ZelWarning",
    "error_text",
    "list_devices",
    "open",
    "read_config",
    "read_config_string",
    "resolve",
    "tc_volts_to_temp",
    "write_config",
]

"""Opening, listing and using devices: :func:`open`, :func:`list_devices`, :class:`Device`."""

from __future__ import annotations

import ctypes
import ipaddress
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from . import _library
from .constants import ConnectionType, DeviceType, ErrorCode
from .errors import ZelError, check, error_text

if TYPE_CHECKING:
    from .stream import Stream

#: A register given by its name in the constants file ("AIN0") or its Modbus address (0).
Register = Union[str, int]
#: What a register read gives: a number, or text for a STRING register.
Value = Union[float, str]

# Data types of the C interface (ZEL_UINT16 ...).
_STRING = 98


def _ip_text(number: int) -> Optional[str]:
    number &= 0xFFFFFFFF
    return None if number == 0 else str(ipaddress.IPv4Address(number))


def _as_device_type(value: int) -> Union[DeviceType, int]:
    return _member_or_number(DeviceType, value)


def _as_connection_type(value: int) -> Union[ConnectionType, int]:
    return _member_or_number(ConnectionType, value)


def _member_or_number(enum: type, value: int):
    """The member of `enum` with this value; a value the package does not know stays a number."""
    try:
        return enum(value)
    except ValueError:
        return value


def _type_number(value: Union[str, int], enum: type, unknown_code: int) -> int:
    """A type given as a number or a member name of `enum` (any case) as its number."""
    if isinstance(value, int):
        return int(value)
    try:
        return int(enum[value.upper()])
    except KeyError:
        raise ZelError(unknown_code, error_text(unknown_code)) from None


def _type_numbers(device_type: Union[str, int], connection_type: Union[str, int]) -> Tuple[int, int]:
    """The device and connection types, each given as a number or a name, as numbers."""
    return (
        _type_number(device_type, DeviceType, ErrorCode.UNKNOWN_DEVICE_TYPE_STRING),
        _type_number(connection_type, ConnectionType, ErrorCode.UNKNOWN_CONNECTION_TYPE_STRING),
    )


def resolve(register: Register) -> Tuple[int, int]:
    """The Modbus address and data type of a register given by name or address.

    Raises:
        ZelError: 1294 (``ZELE_INVALID_NAME``) for an unknown name, 1250
            (``ZELE_INVALID_ADDRESS``) for an address no register covers.
    """
    lib = _library.load()
    address = ctypes.c_int(-1)
    data_type = ctypes.c_int(-1)
    if isinstance(register, str):
        check(lib.ZEL_NameToAddress(_library.encode(register), ctypes.byref(address), ctypes.byref(data_type)))
    else:
        address.value = int(register)
        check(lib.ZEL_AddressToType(address.value, ctypes.byref(data_type)))
    return address.value, data_type.value


def _failed(failed_address: ctypes.c_int) -> Optional[int]:
    return failed_address.value if failed_address.value >= 0 else None


@dataclass(frozen=True)
class DeviceRecord:
    """A device found by :func:`list_devices`.

    Attributes:
        device_type: the model (:class:`DeviceType` when known).
        connection_type: the medium: USB, ETHERNET or WIFI.
        serial_number: the device's serial number.
        ip_address: dotted IPv4 address, None for a USB device.
    """

    device_type: Union[DeviceType, int]
    connection_type: Union[ConnectionType, int]
    serial_number: int
    ip_address: Optional[str]


@dataclass(frozen=True)
class HandleInfo:
    """What the library knows of an open device (``ZEL_GetHandleInfo``).

    Attributes:
        device_type: the model.
        connection_type: the connection the handle uses.
        serial_number: the device's serial number.
        ip_address: dotted IPv4 address, None over USB.
        port: the command port (network devices).
        max_bytes_per_packet: the largest Modbus packet the connection takes.
    """

    device_type: Union[DeviceType, int]
    connection_type: Union[ConnectionType, int]
    serial_number: int
    ip_address: Optional[str]
    port: int
    max_bytes_per_packet: int


class Device:
    """An open device. Use it as a context manager, or call :meth:`close`.

    The library gives a device already open in this process the same handle
    again, so two :class:`Device` objects of one device share it: closing one
    closes both.
    """

    def __init__(self, handle: int) -> None:
        """Wraps a handle from ``ZEL_Open``; use :func:`open` instead."""
        self._handle: Optional[int] = handle
        self._stream: Optional["Stream"] = None

    # -- lifetime --------------------------------------------------------

    @property
    def handle(self) -> int:
        """The library's handle of the device.

        Raises:
            ZelError: 1224 (``ZELE_INVALID_HANDLE``) once the device was closed.
        """
        if self._handle is None:
            raise ZelError(ErrorCode.INVALID_HANDLE, error_text(ErrorCode.INVALID_HANDLE))
        return self._handle

    @property
    def closed(self) -> bool:
        """True once :meth:`close` was called."""
        return self._handle is None

    def close(self) -> None:
        """Stops this object's stream, if any, and closes the device; a second call does nothing."""
        if self._handle is None:
            return
        try:
            if self._stream is not None:
                self._stream.stop()
        finally:
            handle, self._handle = self._handle, None
            check(_library.load().ZEL_Close(handle))

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else f"handle {self._handle}"
        return f"<zelmarkdaq.Device {state}>"

    # -- information -----------------------------------------------------

    def info(self) -> HandleInfo:
        """The device's type, connection, serial number, address, port and packet size."""
        values = [ctypes.c_int(0) for _ in range(6)]
        check(_library.load().ZEL_GetHandleInfo(self.handle, *[ctypes.byref(v) for v in values]))
        device_type, connection_type, serial, ip, port, max_bytes = (v.value for v in values)
        return HandleInfo(
            _as_device_type(device_type),
            _as_connection_type(connection_type),
            serial,
            _ip_text(ip),
            port,
            max_bytes,
        )

    @property
    def serial_number(self) -> int:
        """The device's serial number."""
        return self.info().serial_number

    # -- registers -------------------------------------------------------

    def read(self, register: Register) -> Value:
        """Reads one register by name or address.

        Returns:
            The value as a float, or text for a STRING register.

        Raises:
            ZelError: for an unknown name or address, a device error or a
                communication failure.
        """
        lib = _library.load()
        address, data_type = resolve(register)
        if data_type == _STRING:
            text = ctypes.create_string_buffer(_library.TEXT_SIZE)
            check(lib.ZEL_eReadAddressString(self.handle, address, text))
            return _library.decode(text)
        value = ctypes.c_double(0.0)
        check(lib.ZEL_eReadAddress(self.handle, address, data_type, ctypes.byref(value)))
        return value.value

    def write(self, register: Register, value: Union[float, int, bool, str]) -> None:
        """Writes one register by name or address; text goes to STRING registers.

        Raises:
            ZelError: for an unknown name or address, a value the device
                refuses (its error code), or a communication failure.
        """
        lib = _library.load()
        if isinstance(value, str):
            address, _ = resolve(register)
            check(lib.ZEL_eWriteAddressString(self.handle, address, _library.encode(value)))
        elif isinstance(register, str):
            check(lib.ZEL_eWriteName(self.handle, _library.encode(register), float(value)))
        else:
            address, data_type = resolve(register)
            check(lib.ZEL_eWriteAddress(self.handle, address, data_type, float(value)))

    def read_many(self, registers: Sequence[Register]) -> List[float]:
        """Reads several numeric registers in as few packets as they fit.

        Returns:
            The values in the order of `registers`.
        """
        registers = list(registers)
        if not registers:
            return []
        lib = _library.load()
        values = (ctypes.c_double * len(registers))()
        self._call_many(registers, values, lib.ZEL_eReadNames, lib.ZEL_eReadAddresses)
        return list(values)

    def write_many(
        self, values: Union[Mapping[Register, float], Iterable[Tuple[Register, float]]]
    ) -> None:
        """Writes several numeric registers, given as a mapping or as (register, value) pairs, in order."""
        pairs = list(values.items()) if isinstance(values, Mapping) else [tuple(p) for p in values]
        if not pairs:
            return
        lib = _library.load()
        numbers = (ctypes.c_double * len(pairs))(*[float(p[1]) for p in pairs])
        self._call_many([p[0] for p in pairs], numbers, lib.ZEL_eWriteNames, lib.ZEL_eWriteAddresses)

    def _call_many(
        self,
        registers: Sequence[Register],
        values: "ctypes.Array[ctypes.c_double]",
        by_names: Callable[..., int],
        by_addresses: Callable[..., int],
    ) -> None:
        """One call for all registers: by names when every one is a name, else by addresses."""
        count = len(registers)
        failed = ctypes.c_int(-1)
        if all(isinstance(r, str) for r in registers):
            names = (ctypes.c_char_p * count)(*[_library.encode(r) for r in registers])
            code = by_names(self.handle, count, names, values, ctypes.byref(failed))
        else:
            addresses, types = self._resolve_all(registers)
            code = by_addresses(self.handle, count, addresses, types, values, ctypes.byref(failed))
        check(code, _failed(failed))

    @staticmethod
    def _resolve_all(
        registers: Sequence[Register],
    ) -> Tuple["ctypes.Array[ctypes.c_int]", "ctypes.Array[ctypes.c_int]"]:
        resolved = [resolve(r) for r in registers]
        count = len(resolved)
        addresses = (ctypes.c_int * count)(*[a for a, _ in resolved])
        types = (ctypes.c_int * count)(*[t for _, t in resolved])
        return addresses, types

    # -- streaming -------------------------------------------------------

    def stream(self, channels: Sequence[Register], rate: float, scans_per_read: Optional[int] = None) -> "Stream":
        """Starts a hardware-timed stream of `channels` at `rate` scans per second.

        The returned :class:`Stream` is an iterator of NumPy arrays of shape
        (scans_per_read, len(channels)) and a context manager that stops the
        stream on leaving, also on an exception. A stream already running on
        the device is stopped first.

        Args:
            channels: register names or addresses, in scan order.
            rate: scans per second asked for; :attr:`Stream.scan_rate` tells
                the rate the device uses.
            scans_per_read: scans per block; default about a tenth of a second's worth.

        Raises:
            ZelError: for an unknown channel, a rate or count the library
                refuses (1255), or a device that cannot stream.
        """
        from .stream import Stream

        if self._stream is not None:
            self._stream._forget()
        self._stream = Stream(self, channels, rate, scans_per_read)
        return self._stream

    def _stream_ended(self, stream: "Stream") -> None:
        if self._stream is stream:
            self._stream = None


def open(
    device_type: Union[str, int] = "ANY",
    connection_type: Union[str, int] = "ANY",
    identifier: Union[str, int, None] = "ANY",
) -> Device:
    """Opens a device.

    Args:
        device_type: a model name ("HERON", "ANY", ...) or number (:class:`DeviceType`).
        connection_type: "ANY", "USB", "ETHERNET", "WIFI", ... or a :class:`ConnectionType`.
        identifier: a serial number, IP address, device name, "ANY", or
            "ZEL_DEMO_MODE" for the demo device that needs no hardware.

    Returns:
        The open :class:`Device` (a context manager).

    Raises:
        ZelError: 1227 (``ZELE_NO_MATCHING_DEVICE``) when nothing matches,
            1275 / 1276 for an unknown type or connection name, and others.
    """
    lib = _library.load()
    handle = ctypes.c_int(0)
    ident = None if identifier is None else _library.encode(str(identifier))
    if isinstance(device_type, str) and isinstance(connection_type, str):
        code = lib.ZEL_OpenS(
            _library.encode(device_type), _library.encode(connection_type), ident, ctypes.byref(handle)
        )
    else:
        code = lib.ZEL_Open(*_type_numbers(device_type, connection_type), ident, ctypes.byref(handle))
    check(code)
    return Device(handle.value)


def list_devices(device_type: Union[str, int] = "ANY", connection_type: Union[str, int] = "ANY") -> List[DeviceRecord]:
    """Lists the devices this process can reach (``ZEL_ListAll``), up to 128.

    Searches USB, the specific-IPs list and, when broadcasting is enabled,
    the network; the library's configuration (:func:`write_config`) decides
    where and how long.

    Returns:
        One :class:`DeviceRecord` per device found; empty when none is.
    """
    lib = _library.load()
    count = ctypes.c_int(0)
    arrays = [(ctypes.c_int * _library.LIST_MAX)() for _ in range(4)]
    if isinstance(device_type, str) and isinstance(connection_type, str):
        code = lib.ZEL_ListAllS(
            _library.encode(device_type), _library.encode(connection_type), ctypes.byref(count), *arrays
        )
    else:
        code = lib.ZEL_ListAll(*_type_numbers(device_type, connection_type), ctypes.byref(count), *arrays)
    check(code)
    types, connections, serials, ips = arrays
    return [
        DeviceRecord(_as_device_type(types[i]), _as_connection_type(connections[i]), serials[i], _ip_text(ips[i]))
        for i in range(count.value)
    ]

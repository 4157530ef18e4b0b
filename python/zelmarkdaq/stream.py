"""Hardware-timed streams (``ZEL_eStreamStart`` / ``ZEL_eStreamRead`` / ``ZEL_eStreamStop``)."""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Iterator, Optional, Sequence, Tuple

import numpy as np

from . import _library
from .errors import ZelError, check, error_text

if TYPE_CHECKING:
    from .device import Device, Register


class Stream:
    """A running stream of one device; made by :meth:`Device.stream`.

    Iterating gives blocks of ``scans_per_read`` scans as NumPy arrays of
    shape (scans_per_read, len(channels)), float64: analog inputs in volts,
    other registers as their 16-bit value; scans the device skipped while
    recovering from an overflow are rows of :data:`zelmarkdaq.DUMMY_VALUE`.
    The iteration runs until the stream stops or fails (:class:`ZelError`).

    The stream is stopped by :meth:`stop`, by leaving its ``with`` block
    (also on an exception), by a loop over it that ends early (``break``)
    and by closing the device.

    Attributes:
        channels: the channels as given.
        addresses: their Modbus addresses.
        scan_rate: the scan rate the device uses (scans per second).
        scans_per_read: scans in each block.
        device_backlog: scans waiting in the device after the last read.
        host_backlog: scans left in the library's buffer after the last read.
    """

    def __init__(
        self, device: "Device", channels: Sequence["Register"], rate: float, scans_per_read: Optional[int]
    ) -> None:
        """Starts the stream; use :meth:`Device.stream`."""
        from .device import resolve

        self.channels: Tuple["Register", ...] = tuple(channels)
        self.addresses: Tuple[int, ...] = tuple(resolve(c)[0] for c in self.channels)
        if scans_per_read is None:
            scans_per_read = max(1, int(rate / 10)) if rate == rate and rate > 0 else 1
        self.scans_per_read: int = int(scans_per_read)
        self.device_backlog: int = 0
        self.host_backlog: int = 0
        self._device = device
        self._handle = device.handle
        self._running = False
        count = len(self.addresses)
        scan_list = (ctypes.c_int * max(count, 1))(*self.addresses)
        actual = ctypes.c_double(float(rate))
        code = _library.load().ZEL_eStreamStart(
            self._handle, self.scans_per_read, count, scan_list, ctypes.byref(actual)
        )
        # A warning such as 203 (nominal calibration) leaves the stream
        # running: it is issued as a ZelWarning and the stream is used.
        check(code)
        self.scan_rate: float = actual.value
        self._running = True

    @property
    def running(self) -> bool:
        """True until the stream was stopped through this object or its device."""
        return self._running

    def read(self) -> np.ndarray:
        """Waits for and returns the next block of scans.

        Returns:
            A new float64 array of shape (scans_per_read, len(channels)).

        Raises:
            ZelError: 1303 (``ZELE_STREAM_STOPPED``) after a stop, 1306 on a
                time-out, or the code that ended a failed stream.
        """
        block = np.empty((self.scans_per_read, len(self.addresses)), dtype=np.float64)
        device_backlog = ctypes.c_int(0)
        host_backlog = ctypes.c_int(0)
        check(
            _library.load().ZEL_eStreamRead(
                self._handle,
                block.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
                ctypes.byref(device_backlog),
                ctypes.byref(host_backlog),
            )
        )
        self.device_backlog = device_backlog.value
        self.host_backlog = host_backlog.value
        return block

    def stop(self) -> None:
        """Stops the stream; a second call does nothing.

        Raises:
            ZelError: when telling the device to stop failed (the library's
                stream has ended all the same).
        """
        if not self._running:
            return
        self._running = False
        self._device._stream_ended(self)
        check(_library.load().ZEL_eStreamStop(self._handle))

    def _forget(self) -> None:
        # A new stream on the device replaced this one in the library.
        self._running = False

    def __iter__(self) -> Iterator[np.ndarray]:
        try:
            while self._running:
                yield self.read()
        except BaseException:
            # Also GeneratorExit: a loop that breaks closes the generator.
            self._stop_quietly()
            raise
        self.stop()

    def _stop_quietly(self) -> None:
        try:
            self.stop()
        except ZelError:
            pass

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, exc_type: object, exc: object, traceback: object) -> None:
        if exc_type is None:
            self.stop()
        else:
            # The exception that ended the block matters more than the stop's.
            self._stop_quietly()

    def __repr__(self) -> str:
        state = "running" if self._running else "stopped"
        return f"<zelmarkdaq.Stream {state} {list(self.channels)} at {self.scan_rate} Hz>"

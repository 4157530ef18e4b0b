"""The exception of the package, raised for every error code, and the warning
issued for a warning code."""

from __future__ import annotations

import ctypes
import warnings
from typing import Optional

# Codes below this are warnings: the call did its work (a stream started on
# nominal calibration, a log that could not be written).
FIRST_ERROR_CODE = 1000


class ZelError(Exception):
    """A call into libZelmarkDaq returned an error code (1200 and above).

    Attributes:
        code: the library's result code (see :class:`zelmarkdaq.ErrorCode`).
        text: what ``ZEL_ErrorToString`` says of it, read right after the
            failing call, so it may carry that call's details (a register
            name, an address).
        address: the register address a device error named, when the call
            reports one; None otherwise.
    """

    def __init__(self, code: int, text: str, address: Optional[int] = None) -> None:
        super().__init__(code, text)
        self.code = code
        self.text = text
        self.address = address

    def __str__(self) -> str:
        where = "" if self.address is None else f" (address {self.address})"
        return f"ZEL error {self.code}: {self.text}{where}"

    def __repr__(self) -> str:
        return f"ZelError({self.code!r}, {self.text!r})"


def error_text(code: int) -> str:
    """The library's text for a result code (``ZEL_ErrorToString``)."""
    from . import _library

    lib = _library.load()
    buffer = ctypes.create_string_buffer(_library.TEXT_SIZE)
    lib.ZEL_ErrorToString(int(code), buffer)
    return _library.decode(buffer)


class ZelWarning(UserWarning):
    """A call into libZelmarkDaq succeeded with a warning code (201-204).

    Issued through :mod:`warnings`, so it never interrupts the work that was
    done; ``warnings.simplefilter("error", ZelWarning)`` turns it into an
    exception where a program wants that.

    Attributes:
        code: the library's warning code.
        text: what ``ZEL_ErrorToString`` says of it.
    """

    def __init__(self, code: int, text: str) -> None:
        super().__init__(f"ZEL warning {code}: {text}")
        self.code = code
        self.text = text


def check(code: int, address: Optional[int] = None) -> None:
    """Raises :class:`ZelError` for an error code; warns for a warning code.

    Warnings (201-204) mean the call did its work, so they are issued as
    :class:`ZelWarning` instead of raised.
    """
    if code == 0:
        return
    if 0 < code < FIRST_ERROR_CODE:
        warnings.warn(ZelWarning(code, error_text(code)), stacklevel=3)
        return
    raise ZelError(code, error_text(code), address)

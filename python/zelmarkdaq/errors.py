"""The one exception of the package, raised for every non-zero result code."""

from __future__ import annotations

import ctypes
from typing import Optional


class ZelError(Exception):
    """A call into libZelmarkDaq returned a non-zero code.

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


def check(code: int, address: Optional[int] = None) -> None:
    """Raises :class:`ZelError` for a non-zero result code.

    Warnings (201-204) are raised too: the library reports them in the same
    channel, and a caller who expects one catches it by its code.
    """
    if code != 0:
        raise ZelError(code, error_text(code), address)

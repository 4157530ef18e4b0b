"""Loading ``libZelmarkDaq.so.1`` and declaring the C signatures used here.

The library is loaded on first use, not at import, so that ``import zelmarkdaq``
works (for documentation, type checking) on a machine without it.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from typing import Optional

#: Environment variable naming the library file to load before any search.
LIBRARY_ENV = "ZELMARKDAQ_LIBRARY"
#: The SONAME the dynamic loader is asked for when nothing else is found.
SONAME = "libZelmarkDaq.so.1"

# Size of caller buffers that receive library texts (ZEL_MAX_TEXT_SIZE).
TEXT_SIZE = 256
# Size of the buffers ZEL_ListAll fills.
LIST_MAX = 128

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None

_c_int_p = ctypes.POINTER(ctypes.c_int)
_c_double_p = ctypes.POINTER(ctypes.c_double)
_c_char_pp = ctypes.POINTER(ctypes.c_char_p)

# name: (argument types); every function listed returns int.
_SIGNATURES = {
    "ZEL_OpenS": [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, _c_int_p],
    "ZEL_Open": [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, _c_int_p],
    "ZEL_Close": [ctypes.c_int],
    "ZEL_GetHandleInfo": [ctypes.c_int, _c_int_p, _c_int_p, _c_int_p, _c_int_p, _c_int_p, _c_int_p],
    "ZEL_eReadName": [ctypes.c_int, ctypes.c_char_p, _c_double_p],
    "ZEL_eWriteName": [ctypes.c_int, ctypes.c_char_p, ctypes.c_double],
    "ZEL_eReadAddress": [ctypes.c_int, ctypes.c_int, ctypes.c_int, _c_double_p],
    "ZEL_eWriteAddress": [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_double],
    "ZEL_eReadNames": [ctypes.c_int, ctypes.c_int, _c_char_pp, _c_double_p, _c_int_p],
    "ZEL_eWriteNames": [ctypes.c_int, ctypes.c_int, _c_char_pp, _c_double_p, _c_int_p],
    "ZEL_eReadAddresses": [ctypes.c_int, ctypes.c_int, _c_int_p, _c_int_p, _c_double_p, _c_int_p],
    "ZEL_eWriteAddresses": [ctypes.c_int, ctypes.c_int, _c_int_p, _c_int_p, _c_double_p, _c_int_p],
    "ZEL_eReadAddressString": [ctypes.c_int, ctypes.c_int, ctypes.c_char_p],
    "ZEL_eWriteAddressString": [ctypes.c_int, ctypes.c_int, ctypes.c_char_p],
    "ZEL_NameToAddress": [ctypes.c_char_p, _c_int_p, _c_int_p],
    "ZEL_AddressToType": [ctypes.c_int, _c_int_p],
    "ZEL_ListAll": [ctypes.c_int, ctypes.c_int, _c_int_p, _c_int_p, _c_int_p, _c_int_p, _c_int_p],
    "ZEL_ListAllS": [ctypes.c_char_p, ctypes.c_char_p, _c_int_p, _c_int_p, _c_int_p, _c_int_p, _c_int_p],
    "ZEL_eStreamStart": [ctypes.c_int, ctypes.c_int, ctypes.c_int, _c_int_p, _c_double_p],
    "ZEL_eStreamRead": [ctypes.c_int, _c_double_p, _c_int_p, _c_int_p],
    "ZEL_eStreamStop": [ctypes.c_int],
    "ZEL_TCVoltsToTemp": [ctypes.c_int, ctypes.c_double, ctypes.c_double, _c_double_p],
    "ZEL_WriteLibraryConfigS": [ctypes.c_char_p, ctypes.c_double],
    "ZEL_WriteLibraryConfigStringS": [ctypes.c_char_p, ctypes.c_char_p],
    "ZEL_ReadLibraryConfigS": [ctypes.c_char_p, _c_double_p],
    "ZEL_ReadLibraryConfigStringS": [ctypes.c_char_p, ctypes.c_char_p],
}


def _candidates() -> list:
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        # A path given on purpose is the only one tried: falling back to
        # another install would hide a mistake.
        return [explicit]
    found = ctypes.util.find_library("ZelmarkDaq")
    return [name for name in (found, SONAME) if name]


def _declare(lib: ctypes.CDLL) -> None:
    for name, argtypes in _SIGNATURES.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = ctypes.c_int
    lib.ZEL_ErrorToString.argtypes = [ctypes.c_int, ctypes.c_char_p]
    lib.ZEL_ErrorToString.restype = None


def load() -> ctypes.CDLL:
    """Returns the loaded library, loading it on the first call.

    The path in the environment variable ``ZELMARKDAQ_LIBRARY`` is used when
    set; otherwise ``ctypes.util.find_library("ZelmarkDaq")``, then the
    loader's search for ``libZelmarkDaq.so.1``.

    Raises:
        OSError: when no candidate can be loaded.
    """
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        failures = []
        for candidate in _candidates():
            try:
                lib = ctypes.CDLL(candidate)
            except OSError as error:
                failures.append(f"{candidate}: {error}")
                continue
            _declare(lib)
            _lib = lib
            return lib
        raise OSError(
            "libZelmarkDaq could not be loaded (set %s to its path): %s"
            % (LIBRARY_ENV, "; ".join(failures) or "not found")
        )


def encode(text: Optional[str]) -> Optional[bytes]:
    """Text to the bytes a ``const char*`` takes (None stays NULL)."""
    return None if text is None else text.encode("utf-8")


def decode(buffer: "ctypes.Array[ctypes.c_char]") -> str:
    """A zero-terminated C buffer to text."""
    return buffer.value.decode("utf-8", errors="replace")


__all__ = ["load", "encode", "decode", "LIBRARY_ENV", "SONAME", "TEXT_SIZE", "LIST_MAX"]

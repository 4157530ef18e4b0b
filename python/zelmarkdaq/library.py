"""Library-wide calls: settings and thermocouple conversion."""

from __future__ import annotations

import ctypes
import math
from typing import Union

from . import _library
from .constants import ErrorCode, ThermocoupleType
from .errors import ZelError, check, error_text


def write_config(key: str, value: Union[float, int, bool, str]) -> None:
    """Writes a library setting (a ``ZEL_...`` configuration key, case ignored).

    Numbers and booleans go through ``ZEL_WriteLibraryConfigS``; text (a file
    path, "default", a symbolic value name such as "ZEL_TRACE") through
    ``ZEL_WriteLibraryConfigStringS``.

    Raises:
        ZelError: 1299 (``ZELE_INVALID_CONFIG_VALUE``) for an unknown key or a
            refused value; a file key's own code (e.g. 1289, 1292).
    """
    lib = _library.load()
    if isinstance(value, str):
        check(lib.ZEL_WriteLibraryConfigStringS(_library.encode(key), _library.encode(value)))
    else:
        check(lib.ZEL_WriteLibraryConfigS(_library.encode(key), float(value)))


def read_config(key: str) -> float:
    """Reads a numeric or boolean library setting (a boolean reads 1.0 or 0.0)."""
    value = ctypes.c_double(0.0)
    check(_library.load().ZEL_ReadLibraryConfigS(_library.encode(key), ctypes.byref(value)))
    return value.value


def read_config_string(key: str) -> str:
    """Reads a text library setting, such as ``ZEL_DEBUG_LOG_FILE``."""
    text = ctypes.create_string_buffer(_library.TEXT_SIZE)
    check(_library.load().ZEL_ReadLibraryConfigStringS(_library.encode(key), text))
    return _library.decode(text)


def tc_volts_to_temp(tc_type: Union[ThermocoupleType, int, str], volts: float, cj_temp_k: float) -> float:
    """Converts a thermocouple voltage to the measuring junction's temperature.

    Args:
        tc_type: a :class:`ThermocoupleType`, its number (6001-6009) or its
            letter: "B", "E", "J", "K", "N", "R", "S", "T" or "C".
        volts: the thermocouple's voltage in volts.
        cj_temp_k: the cold-junction temperature in kelvin.

    Returns:
        The measuring-junction temperature in kelvin.

    Raises:
        ZelError: 1255 for an unknown type, 1310 / 1311 for a temperature or
            voltage outside the type's range.
    """
    if isinstance(tc_type, str):
        try:
            number = int(ThermocoupleType[tc_type.upper()])
        except KeyError:
            raise ZelError(ErrorCode.INVALID_VALUE, error_text(ErrorCode.INVALID_VALUE)) from None
    else:
        number = int(tc_type)
    kelvin = ctypes.c_double(math.nan)
    check(_library.load().ZEL_TCVoltsToTemp(number, float(volts), float(cj_temp_k), ctypes.byref(kelvin)))
    return kelvin.value

"""Library-wide calls: settings, thermocouples, error texts and loading."""

from __future__ import annotations

import os
import subprocess
import sys

import pytest

import zelmarkdaq
from conftest import LibraryFolder
from zelmarkdaq import ErrorCode, ThermocoupleType, ZelError


@pytest.mark.parametrize("tc_type", [ThermocoupleType.K, 6004, "K", "k"])
def test_type_k_at_100_degrees(tc_type: object) -> None:
    # Type K gives 4.096 mV at 100 degC over a cold junction at 0 degC.
    kelvin = zelmarkdaq.tc_volts_to_temp(tc_type, 0.004096, 273.15)  # type: ignore[arg-type]
    assert kelvin == pytest.approx(373.15, abs=0.1)


def test_no_voltage_means_the_cold_junction_temperature() -> None:
    # Type B starts at 250 degC: no voltage is outside its range.
    for tc_type in set(ThermocoupleType) - {ThermocoupleType.B}:
        assert zelmarkdaq.tc_volts_to_temp(tc_type, 0.0, 298.15) == pytest.approx(298.15, abs=0.05), tc_type


@pytest.mark.parametrize(
    "arguments, code",
    [((6000, 0.0, 273.15), ErrorCode.INVALID_VALUE), (("X", 0.0, 273.15), ErrorCode.INVALID_VALUE),
     ((ThermocoupleType.K, 1.0, 273.15), ErrorCode.VOLTAGE_OUT_OF_RANGE)],
)
def test_thermocouple_errors(arguments: tuple, code: int) -> None:
    with pytest.raises(ZelError) as raised:
        zelmarkdaq.tc_volts_to_temp(*arguments)
    assert raised.value.code == code
    assert raised.value.text.startswith(f"ZELE_{ErrorCode(code).name}")


def test_settings_are_written_and_read_back(library_folder: LibraryFolder) -> None:
    assert zelmarkdaq.read_config_string("ZEL_AUTO_IPS_FILE") == library_folder.settings["ZEL_AUTO_IPS_FILE"]
    assert zelmarkdaq.read_config("ZEL_SCAN_INADDR_BROADCAST_ENABLED") == 0.0
    before = zelmarkdaq.read_config("ZEL_AUTO_RECONNECT_WAIT_MS")
    try:
        zelmarkdaq.write_config("zel_auto_reconnect_wait_ms", 750)  # key names ignore case
        assert zelmarkdaq.read_config("ZEL_AUTO_RECONNECT_WAIT_MS") == 750
        zelmarkdaq.write_config("ZEL_AUTO_RECONNECT_WAIT_MS", "default")
        assert zelmarkdaq.read_config("ZEL_AUTO_RECONNECT_WAIT_MS") == 500
    finally:
        zelmarkdaq.write_config("ZEL_AUTO_RECONNECT_WAIT_MS", before)


@pytest.mark.parametrize(
    "key, value, code",
    [
        ("NOT_A_KEY", 1, ErrorCode.INVALID_CONFIG_VALUE),
        ("ZEL_ETHERNET_OPEN_TIMEOUT_MS", -1, ErrorCode.INVALID_CONFIG_VALUE),
        ("ZEL_DEBUG_LOG_LEVEL", "NOT_A_LEVEL", ErrorCode.INVALID_CONFIG_VALUE),
    ],
)
def test_refused_settings(key: str, value: object, code: int) -> None:
    with pytest.raises(ZelError) as raised:
        zelmarkdaq.write_config(key, value)  # type: ignore[arg-type]
    assert raised.value.code == code


def test_error_text_and_the_exception() -> None:
    assert zelmarkdaq.error_text(ErrorCode.NO_MATCHING_DEVICE).startswith("ZELE_NO_MATCHING_DEVICE")
    error = ZelError(1227, "ZELE_NO_MATCHING_DEVICE")
    assert (error.code, error.text, error.address) == (1227, "ZELE_NO_MATCHING_DEVICE", None)
    assert str(error) == "ZEL error 1227: ZELE_NO_MATCHING_DEVICE"


def test_warning_codes_warn_and_error_codes_raise() -> None:
    from zelmarkdaq.errors import check

    with pytest.warns(zelmarkdaq.ZelWarning) as caught:
        check(ErrorCode.DEFAULT_CALIBRATION_USED)
    assert caught[0].message.code == 203
    assert caught[0].message.text == zelmarkdaq.error_text(203)
    with pytest.raises(ZelError) as raised:
        check(ErrorCode.INVALID_HANDLE)
    assert raised.value.code == 1224


def test_a_library_path_that_does_not_load_is_reported() -> None:
    environment = dict(os.environ, ZELMARKDAQ_LIBRARY="/nonexistent/libZelmarkDaq.so.1")
    result = subprocess.run(
        [sys.executable, "-c", "import zelmarkdaq; zelmarkdaq.error_text(0)"],
        env=environment, capture_output=True, text=True, timeout=60,
    )
    assert result.returncode != 0
    assert "ZELMARKDAQ_LIBRARY" in result.stderr and "/nonexistent/libZelmarkDaq.so.1" in result.stderr

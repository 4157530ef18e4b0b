"""Opening, listing and register access against the simulator."""

from __future__ import annotations

from typing import Union

import pytest

import zelmarkdaq
from conftest import HERON, SILENT_ADDRESS, WREN, SimDevice, Simulator
from zelmarkdaq import ConnectionType, DeviceType, ErrorCode, ZelError


def test_open_reports_the_device_and_close_ends_the_handle(sim: Simulator) -> None:
    device = zelmarkdaq.open("HERON", "ETHERNET", HERON.address)
    info = device.info()
    assert (info.device_type, info.connection_type) == (DeviceType.HERON, ConnectionType.ETHERNET)
    assert (info.serial_number, info.ip_address, info.port) == (HERON.serial, HERON.address, 502)
    device.close()
    assert device.closed
    device.close()  # a second close does nothing
    with pytest.raises(ZelError) as raised:
        device.read("AIN0")
    assert raised.value.code == ErrorCode.INVALID_HANDLE


def test_context_manager_closes_also_on_an_exception(sim: Simulator) -> None:
    with pytest.raises(KeyError):
        with zelmarkdaq.open("HERON", "ETHERNET", HERON.address) as device:
            assert device.serial_number == HERON.serial
            raise KeyError("leaves the block")
    assert device.closed


@pytest.mark.parametrize(
    "device_type, connection_type, identifier, expected",
    [
        (DeviceType.WREN, ConnectionType.ETHERNET, WREN.address, WREN),
        ("ANY", "ANY", str(WREN.serial), WREN),  # by serial number, through the specific-IPs list
        ("AVIAN", ConnectionType.ANY, HERON.serial, HERON),  # a name and a number mixed
    ],
)
def test_open_by_numbers_serial_numbers_and_mixed_types(
    sim: Simulator,
    device_type: Union[str, int],
    connection_type: Union[str, int],
    identifier: Union[str, int],
    expected: SimDevice,
) -> None:
    with zelmarkdaq.open(device_type, connection_type, identifier) as device:
        assert device.info().serial_number == expected.serial


def test_the_demo_device_needs_no_hardware() -> None:
    with zelmarkdaq.open("ANY", "ANY", "ZEL_DEMO_MODE") as device:
        assert device.info().device_type == DeviceType.DEMO
        assert device.read("AIN0") == 0.0


def test_read_by_name_and_by_address(heron: zelmarkdaq.Device) -> None:
    # AIN n reads (n + 1) x 0.25 V on the simulator.
    assert heron.read("AIN3") == 1.0
    assert heron.read(6) == 1.0
    assert heron.read("PRODUCT_ID") == DeviceType.HERON
    assert heron.read("SERIAL_NUMBER") == HERON.serial
    assert heron.read(60028) == HERON.serial
    assert heron.read("DEVICE_NAME_DEFAULT") == f"HERON-{HERON.serial}"


@pytest.mark.parametrize(
    "register, value",
    [("TEST_FLOAT32", 2.5), ("TEST_INT32", -42), (55120, 123456789), ("TEST_UINT16", 65535), ("DAC0", 1.25)],
)
def test_write_then_read_back(heron: zelmarkdaq.Device, register: zelmarkdaq.Register, value: float) -> None:
    heron.write(register, value)
    assert heron.read(register) == value


def test_read_many_and_write_many(heron: zelmarkdaq.Device) -> None:
    assert heron.read_many(["AIN0", "AIN1", "PRODUCT_ID"]) == [0.25, 0.5, DeviceType.HERON]
    assert heron.read_many(["AIN0", 2, 60028]) == [0.25, 0.5, HERON.serial]
    assert heron.read_many([]) == []
    heron.write_many({"TEST_UINT16": 7, "TEST_UINT32": 70000})
    assert heron.read_many(["TEST_UINT16", "TEST_UINT32"]) == [7, 70000]
    heron.write_many([(55122, -5), ("TEST_FLOAT32", 0.125)])
    assert heron.read_many([55122, "TEST_FLOAT32"]) == [-5, 0.125]


def test_list_devices_finds_the_simulated_devices(sim: Simulator) -> None:
    found = {record.serial_number: record for record in zelmarkdaq.list_devices()}
    for device in (HERON, WREN):
        record = found[device.serial]
        assert (record.device_type, record.connection_type, record.ip_address) == (
            device.device_type,
            ConnectionType.ETHERNET,
            device.address,
        )
    herons = zelmarkdaq.list_devices(DeviceType.HERON, ConnectionType.ETHERNET)
    assert [r.serial_number for r in herons] == [HERON.serial]
    assert zelmarkdaq.list_devices("OSPREY", "ETHERNET") == []


def _raises(code: int, call: object, *arguments: object) -> ZelError:
    with pytest.raises(ZelError) as raised:
        call(*arguments)  # type: ignore[operator]
    error = raised.value
    assert error.code == code
    assert error.text and str(code) in str(error)
    return error


def test_register_errors_carry_the_library_code_and_text(heron: zelmarkdaq.Device) -> None:
    error = _raises(ErrorCode.INVALID_NAME, heron.read, "NOT_A_REGISTER")
    assert error.text.startswith("ZELE_INVALID_NAME")
    _raises(ErrorCode.INVALID_NAME, heron.write, "NOT_A_REGISTER", 1)
    _raises(ErrorCode.INVALID_NAME, heron.read_many, ["AIN0", "NOT_A_REGISTER"])
    assert _raises(ErrorCode.INVALID_ADDRESS, heron.read, 65534).text.startswith("ZELE_INVALID_ADDRESS")
    # A read-only register: the device answers Modbus exception 2.
    assert _raises(ErrorCode.MODBUS_ILLEGAL_ADDRESS, heron.write, "TEST", 1).text.startswith(
        "ZELE_MODBUS_ILLEGAL_ADDRESS"
    )
    # A value the device refuses: its own error code (2703), with the library's text for it.
    refused = _raises(2703, heron.write, "DIO0", 5)
    assert refused.text == zelmarkdaq.error_text(2703)


@pytest.mark.parametrize(
    "arguments, code, text",
    [
        (("HERON", "ETHERNET", SILENT_ADDRESS), ErrorCode.NO_MATCHING_DEVICE, "ZELE_NO_MATCHING_DEVICE"),
        (("NOT_A_TYPE", "ETHERNET", HERON.address), ErrorCode.UNKNOWN_DEVICE_TYPE_STRING, "ZELE_UNKNOWN_DEVICE"),
        (("HERON", "NOT_A_MEDIUM", HERON.address), ErrorCode.UNKNOWN_CONNECTION_TYPE_STRING, "ZELE_UNKNOWN_CONN"),
        ((DeviceType.HERON, "NOT_A_MEDIUM", HERON.address), ErrorCode.UNKNOWN_CONNECTION_TYPE_STRING, "ZELE_"),
        ((12345, ConnectionType.ETHERNET, HERON.address), ErrorCode.INVALID_DEVICE_TYPE, "ZELE_INVALID_DEVICE"),
    ],
)
def test_open_errors(sim: Simulator, arguments: tuple, code: int, text: str) -> None:
    assert _raises(code, zelmarkdaq.open, *arguments).text.startswith(text)

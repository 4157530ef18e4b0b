"""Streaming against the simulator's deterministic signal.

The simulator samples (3 x scan + 1021 x address + 1000) mod 65535 for each
scan-list address: a register that is not an analog input streams that code
as it is, an analog input as volts through the device's calibration, a
straight line in the scan index.
"""

from __future__ import annotations

import itertools

import numpy as np
import pytest

import zelmarkdaq
from zelmarkdaq import ErrorCode, ZelError

DIO_STATE = 2800


def code(address: int, scans: np.ndarray) -> np.ndarray:
    return (3 * scans + 1021 * address + 1000) % 65535


def stream_enabled(device: zelmarkdaq.Device) -> bool:
    return device.read("STREAM_ENABLE") == 1


def test_blocks_follow_the_signal_scan_after_scan(heron: zelmarkdaq.Device) -> None:
    with heron.stream(["AIN0", DIO_STATE], rate=1000, scans_per_read=100) as stream:
        assert stream.scan_rate == 1000
        assert stream.addresses == (0, DIO_STATE)
        blocks = [stream.read() for _ in range(3)]
        assert stream.running and stream_enabled(heron)
    assert not stream.running and not stream_enabled(heron)
    data = np.concatenate(blocks)
    assert all(block.shape == (100, 2) and block.dtype == np.float64 for block in blocks)
    scans = np.arange(300)
    np.testing.assert_array_equal(data[:, 1], code(DIO_STATE, scans))
    # AIN0: equal steps of 3 codes, within the +-10 V range.
    steps = np.diff(data[:, 0])
    assert steps[0] != 0
    np.testing.assert_allclose(steps, steps[0], atol=1e-5)
    assert np.all(np.abs(data[:, 0]) <= 10.6)
    with pytest.raises(ZelError) as raised:
        stream.read()
    assert raised.value.code == ErrorCode.STREAM_STOPPED


def test_an_exception_in_the_block_stops_the_stream(heron: zelmarkdaq.Device) -> None:
    with pytest.raises(RuntimeError):
        with heron.stream(["AIN0", DIO_STATE], rate=500, scans_per_read=50) as stream:
            stream.read()
            raise RuntimeError("stops the stream")
    assert not stream.running and not stream_enabled(heron)


def test_a_loop_that_ends_early_stops_the_stream(heron: zelmarkdaq.Device) -> None:
    stream = heron.stream(["AIN0", DIO_STATE], rate=500, scans_per_read=25)
    for count, block in enumerate(stream):
        np.testing.assert_array_equal(block[:, 1], code(DIO_STATE, np.arange(count * 25, count * 25 + 25)))
        if count == 1:
            break
    assert not stream.running and not stream_enabled(heron)
    again = heron.stream(["AIN0", DIO_STATE], rate=500, scans_per_read=25)
    assert len(list(itertools.islice(again, 2))) == 2
    assert not again.running and not stream_enabled(heron)


def test_closing_the_device_stops_its_stream(sim: object) -> None:
    device = zelmarkdaq.open("HERON", "ETHERNET", "127.0.9.2")
    stream = device.stream(["AIN0", "AIN1"], rate=200)
    assert stream.scans_per_read == 20
    assert stream.read().shape == (20, 2)
    device.close()
    assert not stream.running
    with zelmarkdaq.open("HERON", "ETHERNET", "127.0.9.2") as again:
        assert not stream_enabled(again)


@pytest.mark.parametrize(
    "channels, rate, scans_per_read, code",
    [(["AIN0"], 0, 10, ErrorCode.INVALID_VALUE), (["AIN0"], 100, 0, ErrorCode.INVALID_VALUE),
     (["NOT_A_REGISTER"], 100, 10, ErrorCode.INVALID_NAME)],
)
def test_refused_streams_raise_and_leave_nothing_running(
    heron: zelmarkdaq.Device, channels: list, rate: float, scans_per_read: int, code: int
) -> None:
    with pytest.raises(ZelError) as raised:
        heron.stream(channels, rate, scans_per_read)
    assert raised.value.code == code
    assert not stream_enabled(heron)

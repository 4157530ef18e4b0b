#!/usr/bin/env python3
"""Streams two channels of a device and saves a plot of them as a PNG.

Against the simulator (as root, for the standard Modbus port):

    zelsim --device heron:127.0.0.2:ethernet --max-seconds 60 &
    python3 plot_stream.py --identifier 127.0.0.2 --output stream.png

--config KEY=VALUE writes a library setting first (repeatable), for example
--config ZEL_CONSTANTS_FILE=/path/to/zel_constants.json.
"""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional, Sequence, Union

import matplotlib

matplotlib.use("Agg")  # files only: no display needed

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import zelmarkdaq  # noqa: E402


def _setting(text: str) -> tuple:
    key, separator, value = text.partition("=")
    if not separator or not key:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    number: Union[float, str]
    try:
        number = float(value)
    except ValueError:
        number = value
    return key, number


def _channel(text: str) -> Union[int, str]:
    return int(text) if text.isdigit() else text


def parse_arguments(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device-type", default="ANY", help="model name, default ANY")
    parser.add_argument("--connection", default="ANY", help="connection type, default ANY")
    parser.add_argument("--identifier", default="ANY", help="IP address, serial number or name, default ANY")
    parser.add_argument("--channels", nargs=2, type=_channel, default=["AIN0", "AIN1"], help="two register names")
    parser.add_argument("--rate", type=float, default=1000.0, help="scans per second, default 1000")
    parser.add_argument("--scans", type=int, default=1000, help="scans to record, default 1000")
    parser.add_argument("--output", default="stream.png", help="PNG file to write, default stream.png")
    parser.add_argument("--config", type=_setting, action="append", default=[], metavar="KEY=VALUE")
    return parser.parse_args(argv)


def record(device: zelmarkdaq.Device, channels: List[Union[int, str]], rate: float, scans: int) -> tuple:
    """Streams until `scans` scans are in; returns (times in seconds, values of shape (scans, 2), rate used)."""
    scans_per_read = max(1, min(scans, int(rate / 10)))
    blocks = []
    collected = 0
    with device.stream(channels, rate, scans_per_read) as stream:
        for block in stream:
            blocks.append(block)
            collected += len(block)
            if collected >= scans:
                break
        used_rate = stream.scan_rate
    values = np.concatenate(blocks)[:scans]
    return np.arange(len(values)) / used_rate, values, used_rate


def plot(times: np.ndarray, values: np.ndarray, channels: Sequence[Union[int, str]], output: str) -> None:
    figure, axes = plt.subplots(figsize=(8, 4.5))
    for index, channel in enumerate(channels):
        column = np.where(values[:, index] == zelmarkdaq.DUMMY_VALUE, np.nan, values[:, index])
        axes.plot(times, column, label=str(channel))
    axes.set_xlabel("time (s)")
    axes.set_ylabel("value (V for analog inputs)")
    axes.set_title("Stream of %d scans" % len(times))
    axes.grid(True)
    axes.legend()
    figure.tight_layout()
    figure.savefig(output, format="png")
    plt.close(figure)


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = parse_arguments(argv)
    try:
        for key, value in arguments.config:
            zelmarkdaq.write_config(key, value)
        with zelmarkdaq.open(arguments.device_type, arguments.connection, arguments.identifier) as device:
            times, values, rate = record(device, arguments.channels, arguments.rate, arguments.scans)
    except zelmarkdaq.ZelError as error:
        print(f"plot_stream: {error}", file=sys.stderr)
        return 1
    plot(times, values, arguments.channels, arguments.output)
    print(f"saved {len(values)} scans of {values.shape[1]} channels at {rate:g} Hz to {arguments.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

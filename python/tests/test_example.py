"""The example program examples/plot_stream.py against the simulator."""

from __future__ import annotations

import pathlib
import subprocess
import sys

from conftest import HERON, LibraryFolder, Simulator

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "plot_stream.py"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def test_plot_stream_saves_a_png(sim: Simulator, library_folder: LibraryFolder, tmp_path: pathlib.Path) -> None:
    output = tmp_path / "stream.png"
    settings = dict(library_folder.settings, ZEL_DEBUG_LOG_FILE=str(tmp_path / "example.log"))
    command = [sys.executable, str(EXAMPLE), "--device-type", "HERON", "--connection", "ETHERNET",
               "--identifier", HERON.address, "--rate", "2000", "--scans", "500", "--output", str(output)]
    for key, value in settings.items():
        command += ["--config", f"{key}={value}"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"saved 500 scans of 2 channels at 2000 Hz to {output}" in result.stdout
    data = output.read_bytes()
    assert len(data) > 1000 and data.startswith(PNG_SIGNATURE)


def test_plot_stream_reports_a_missing_device(sim: Simulator, library_folder: LibraryFolder,
                                              tmp_path: pathlib.Path) -> None:
    command = [sys.executable, str(EXAMPLE), "--identifier", "127.0.9.99", "--connection", "ETHERNET",
               "--output", str(tmp_path / "none.png")]
    for key, value in dict(library_folder.settings, ZEL_DEBUG_LOG_FILE=str(tmp_path / "example.log")).items():
        command += ["--config", f"{key}={value}"]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 1
    assert "ZEL error 1227" in result.stderr
    assert not (tmp_path / "none.png").exists()

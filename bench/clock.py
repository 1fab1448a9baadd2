# SPDX-License-Identifier: MIT
"""What the board clock and the input signals cost a transfer: prints the
markdown table of docs/performance.md ("The board clock's cost"). Usage:
clock.py BIN, the folder of the simulator library and transfer_loop. Each
run of transfer_loop sends 5-byte frames (pulse convert, register-format
read) to the ADS1158, which convert at every frame; the settings take turns
in rounds so that the machine's load falls on all alike, and every figure
is the median over the rounds. Ratios are against the clock off (the
default) in the same run."""
import os
import re
import statistics
import subprocess
import sys
import tempfile

bin_dir = os.path.abspath(sys.argv[1])
loop = os.path.join(bin_dir, "transfer_loop")
work = tempfile.mkdtemp(prefix="clock-bench.")
base_env = {k: v for k, v in os.environ.items() if not k.startswith("SPIDEV_SIM_") and k != "LD_PRELOAD"}
base_env["LD_PRELOAD"] = os.path.join(bin_dir, "libspidev-sim.so")
sines = ",".join(f"AIN{n}=sine:amplitude=7105:frequency=50:noise=3:seed={n}" for n in range(16))
cases = {
    "clock off, constant inputs (the default)": {},
    "wire clock, constant inputs": {"SPIDEV_SIM_CLOCK": "wire"},
    "wire clock, a noisy sine on every input": {"SPIDEV_SIM_CLOCK": "wire", "SPIDEV_SIM_ADC_INPUTS": sines},
    "wire clock, START high, noisy sines": {"SPIDEV_SIM_CLOCK": "wire", "SPIDEV_SIM_ADC_START": "high",
                                            "SPIDEV_SIM_ADC_INPUTS": sines},
}
runs = {name: [] for name in cases}
for _ in range(7):
    for name, env in cases.items():
        board = os.path.join(work, "board")
        if os.path.exists(board):
            os.unlink(board)
        out = subprocess.run([loop, "/dev/spidev3.0", "2000", "50"],
                             env={**base_env, **env, "SPIDEV_SIM_STATE": board},
                             capture_output=True, text=True, check=True).stdout
        runs[name].append(float(re.match(r"transfer_ns=([\d.]+)", out).group(1)))
base = statistics.median(runs[next(iter(cases))])
print("| setting | ns per SPI_IOC_MESSAGE, 5 bytes, board file | ratio to the clock off |")
print("|---|---|---|")
for name in cases:
    ns = statistics.median(runs[name])
    print(f"| {name} | {ns:,.0f} | {ns / base:.3f} |")

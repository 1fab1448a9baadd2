# SPDX-License-Identifier: MIT
"""What the board clock and the input signals cost a transfer: prints the
markdown table of docs/performance.md ("The board clock's cost"). Usage:
clock.py BIN, the folder of the simulator library and transfer_loop. Each
run of transfer_loop sends 5-byte frames (pulse convert, register-format
read) to the ADS1158, which convert at every frame. Two measures: the
instructions per transfer as callgrind counts them (the difference between
runs of 11000 and 1000 transfers, over 10000: the same on every run), and
the wall time per transfer (medians of rounds in which the settings take
turns, so that the machine's load falls on all alike). Ratios are against
the clock off (the default) in the same run."""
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
def instructions(env, count):
    """Instructions callgrind counts in a run of `count` transfers."""
    board = os.path.join(work, "board")
    if os.path.exists(board):
        os.unlink(board)
    out = os.path.join(work, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", loop, "/dev/spidev3.0",
                    str(count)], env={**base_env, **env, "SPIDEV_SIM_STATE": board},
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return int(re.search(r"^summary: (\d+)", open(out).read(), re.M).group(1))


per_transfer = {name: (instructions(env, 11000) - instructions(env, 1000)) / 10000 for name, env in cases.items()}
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
first = next(iter(cases))
base = statistics.median(runs[first])
print("| setting | instructions per transfer | ratio | ns per transfer (wall, noisy) | ratio |")
print("|---|---|---|---|---|")
for name in cases:
    ns = statistics.median(runs[name])
    print(f"| {name} | {per_transfer[name]:,.0f} | {per_transfer[name] / per_transfer[first]:.3f} | {ns:,.0f} | "
          f"{ns / base:.3f} |")

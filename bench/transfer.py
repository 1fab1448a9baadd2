# SPDX-License-Identifier: MIT
"""Cost of a simulated transfer: prints the markdown table of
docs/performance.md ("Cost of a simulated transfer"). Usage:
transfer.py AFTER_BIN BEFORE_BIN, the folders of the simulator library to
measure and of the one to compare with; AFTER_BIN also holds the tools,
transfer_loop and null-preload.so. Every figure is the median of several
runs interleaved in this one run."""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

after_bin, before_bin = (os.path.abspath(p) for p in sys.argv[1:3])
libraries = {
    "before": os.path.join(before_bin, "libspidev-sim.so"),
    "after": os.path.join(after_bin, "libspidev-sim.so"),
    "null": os.path.join(after_bin, "null-preload.so"),
}
work = tempfile.mkdtemp(prefix="transfer-bench.")
base_env = {k: v for k, v in os.environ.items() if not k.startswith("SPIDEV_SIM_") and k != "LD_PRELOAD"}
loop = os.path.join(after_bin, "transfer_loop")
node = "/dev/spidev3.0"  # the board's ADS1158
repeats = 5


def settings(which, state):
    """The variables a run with library `which` gets; `state` adds a board file."""
    env = {"LD_PRELOAD": libraries[which]}
    if state and which != "null":
        env["SPIDEV_SIM_STATE"] = os.path.join(work, f"{which}.board")
    return env


def transfer_ns(which, state):
    """Per transfer and per getppid, medians over 100 rounds of 2000 each."""
    out = subprocess.run([loop, node, "2000", "100"], env={**base_env, **settings(which, state)},
                         capture_output=True, text=True, check=True).stdout
    m = re.match(r"transfer_ns=([\d.]+) getppid_ns=([\d.]+)", out)
    return float(m.group(1)), float(m.group(2))


def system_calls(which, state, cmd):
    """System calls of `cmd` and its children, as strace -c -f counts them."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as f:
        extra = [a for k, v in settings(which, state).items() for a in ("-E", f"{k}={v}")]
        subprocess.run(["strace", "-f", "-c", "-o", f.name, *extra, *cmd], env=base_env,
                       stdout=subprocess.DEVNULL, check=True)
        m = re.search(r"^\s*100\.00\s+[\d.]+\s+(?:\d+\s+)?(\d+)\s+(?:\d+\s+)?total$", open(f.name).read(), re.M)
        return int(m.group(1))


def per_transfer_calls(which, state):
    """System calls per transfer, past those of the first 1000 (the program's
    start and end, and anything done once)."""
    few, many = 1000, 10000
    return (system_calls(which, state, [loop, node, str(many)]) -
            system_calls(which, state, [loop, node, str(few)])) / (many - few)


def tool_ms(which, cmd):
    """Wall time of a tool run, with a board file: the median of 30 runs
    (hyperfine -N)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        subprocess.run(["hyperfine", "-N", "--warmup", "3", "--runs", "30", "--export-json", f.name, " ".join(cmd)],
                       env={**base_env, **settings(which, True)}, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        return json.load(open(f.name))["results"][0]["median"] * 1000


loops = {}
for _ in range(repeats):
    for which in ("before", "after", "null"):
        for state in (True, False):
            if which == "null" and not state:
                continue
            loops.setdefault((which, state), []).append(transfer_ns(which, state))


def median_of(which, state, index):
    return statistics.median(run[index] for run in loops[(which, state)])


def ratio_to_getppid(which, state):
    """Median over the runs of each run's transfer / getppid."""
    return statistics.median(t / g for t, g in loops[(which, state)])


getppid = statistics.median(run[1] for runs in loops.values() for run in runs)
null_ns = median_of("null", True, 0)
rows = []
for state, board in ((True, "board file"), (False, "board in the process")):
    b, a = median_of("before", state, 0), median_of("after", state, 0)
    rows.append((f"ns per SPI_IOC_MESSAGE, 5 bytes, {board}", f"{b:,.0f}", f"{a:,.0f}", f"{a / b:.3f}",
                 f"{a / null_ns:.1f} x do-nothing ({null_ns:.1f} ns); "
                 f"{ratio_to_getppid('after', state):.2f} x getppid (before {ratio_to_getppid('before', state):.1f})"))
for state, board in ((True, "board file"), (False, "board in the process")):
    b, a = per_transfer_calls("before", state), per_transfer_calls("after", state)
    rows.append((f"system calls per SPI_IOC_MESSAGE, {board}", f"{b:.2f}", f"{a:.2f}", "", "do-nothing: 0"))

tools = {"adcread 5": ["adcread", "5"], "dacset 2 2.5": ["dacset", "2", "2.5"],
         "dacset -r 10000 2 2.5": ["dacset", "-r", "10000", "2", "2.5"]}
for name, args in tools.items():
    cmd = [os.path.join(after_bin, args[0]), *args[1:]]
    # Rounds of 30 runs, the three libraries in turn, so that the machine's
    # load falls on all of them alike.
    times = {which: [] for which in libraries}
    for _ in range(10):
        for which in libraries:
            times[which].append(tool_ms(which, cmd))
    b, a, n = (statistics.median(times[w]) for w in ("before", "after", "null"))
    rows.append((f"ms per run, {name}, board file", f"{b:.3f}", f"{a:.3f}", f"{a / b:.3f}",
                 f"{a / n:.3f} x do-nothing ({n:.3f} ms)"))
    calls = {which: system_calls(which, True, cmd) for which in libraries}
    rows.append((f"system calls per run, {name}, board file", f"{calls['before']}", f"{calls['after']}",
                 f"{calls['after'] / calls['before']:.3f}", f"do-nothing: {calls['null']}"))

print(f"getppid: {getppid:.1f} ns (median of {sum(len(r) for r in loops.values())} runs)")
print()
print("| measure | before | after | after / before | after against the baselines |")
print("|---|---|---|---|---|")
for row in rows:
    print("| " + " | ".join(row) + " |")

# SPDX-License-Identifier: MIT
"""Measures dacset and adcread against plain C baselines on the simulated
board and prints a markdown table of ratios, all taken in this one run."""
import json
import os
import re
import resource
import subprocess
import sys
import tempfile

bin_dir = os.path.abspath(sys.argv[1])
sim = os.path.join(bin_dir, "libspidev-sim.so")
env = dict(os.environ, LD_PRELOAD=sim)
for key in list(env):
    if key.startswith("SPIDEV_SIM_"):
        del env[key]

def tool(name, *args):
    return [os.path.join(bin_dir, name), *args]

dacset = tool("dacset", "2", "2.5")
adcread = tool("adcread", "5")
baseline = tool("baseline_dacset")
cycles = 1_000_000

def instructions(cmd):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *cmd],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(re.search(r"Collected : (\d+)", out).group(1))

def wall_ms(cmds):
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        subprocess.run(["hyperfine", "-N", "--warmup", "20", "--runs", "300", "--export-json", f.name,
                        *[" ".join(c) for c in cmds]], env=env, stdout=subprocess.DEVNULL, check=True)
        return [r["mean"] * 1000 for r in json.load(open(f.name))["results"]]

def writes(cmd):
    with tempfile.NamedTemporaryFile(suffix=".txt") as f:
        p = subprocess.Popen(["strace", "-f", "-c", "-e", "trace=write", "-o", f.name, *cmd], env=env,
                             stdout=subprocess.PIPE)
        p.stdout.read()
        p.wait()
        m = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?write$", open(f.name).read(), re.M)
        return int(m.group(1)) if m else 0

def stripped_size(path):
    with tempfile.NamedTemporaryFile() as f:
        subprocess.run(["strip", "-o", f.name, path], check=True)
        return os.path.getsize(f.name)

def peak_rss_kib(cmd, simulated=True):
    """Peak resident set size of the program's own process, as GNU time
    reports it (%M): time forks and execs the program directly, so nothing
    of a larger parent is counted. With the simulator, its library (and the
    C++ runtime it loads) is part of the process."""
    plain = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
    prefix = ["env", f"LD_PRELOAD={sim}"] if simulated else []
    with tempfile.NamedTemporaryFile(suffix=".txt") as f:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f.name, *prefix, *cmd], env=plain,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(open(f.name).read().split()[-1])

i_base, i_dac, i_adc = instructions(baseline), instructions(dacset), instructions(adcread)
loop1, loopn = instructions(tool("bare_loop", "1")), instructions(tool("bare_loop", str(cycles)))
r1 = instructions(tool("dacset", "-r", "1", "2", "2.5"))
rn = instructions(tool("dacset", "-r", str(cycles), "2", "2.5"))
per_cycle_loop = (loopn - loop1) / (cycles - 1)
per_cycle_dac = (rn - r1) / (cycles - 1)
t_base, t_dac, t_adc = wall_ms([baseline, dacset, adcread])
w = writes(tool("dacset", "-r", str(cycles), "2", "2.5"))
s_base = stripped_size(baseline[0])
s_dac, s_adc = stripped_size(dacset[0]), stripped_size(adcread[0])
m_base, m_dac, m_adc = peak_rss_kib(baseline), peak_rss_kib(dacset), peak_rss_kib(adcread)
# Without the simulator there is no /dev/spidev1.3 here: both end at the open.
a_base, a_dac = peak_rss_kib(baseline, simulated=False), peak_rss_kib(dacset, simulated=False)

rows = [
    ("instructions per invocation, dacset 2 2.5", f"{i_dac:,}", f"{i_base:,}", i_dac / i_base, "<= 1.02"),
    ("instructions per invocation, adcread 5", f"{i_adc:,}", f"{i_base:,}", i_adc / i_base, ""),
    ("instructions per cycle, dacset -r 1000000", f"{per_cycle_dac:.1f}", f"{per_cycle_loop:.1f} (bare loop)",
     per_cycle_dac / per_cycle_loop, "<= 1.05"),
    ("wall time per invocation, dacset (ms)", f"{t_dac:.3f}", f"{t_base:.3f}", t_dac / t_base, ""),
    ("wall time per invocation, adcread (ms)", f"{t_adc:.3f}", f"{t_base:.3f}", t_adc / t_base, ""),
    ("write calls, dacset -r 1000000 into a pipe", f"{w}", "100000 dots", w / 100000, "blocks"),
    ("stripped size, dacset (bytes)", f"{s_dac}", f"{s_base}", s_dac / s_base, "<= 1.1"),
    ("stripped size, adcread (bytes)", f"{s_adc}", f"{s_base}", s_adc / s_base, "<= 1.1"),
    ("peak resident set, dacset 2 2.5, simulator preloaded (KiB)", f"{m_dac}", f"{m_base}", m_dac / m_base, ""),
    ("peak resident set, adcread 5, simulator preloaded (KiB)", f"{m_adc}", f"{m_base}", m_adc / m_base, ""),
    ("peak resident set, dacset 2 2.5 alone, no node (KiB)", f"{a_dac}", f"{a_base}", a_dac / a_base, ""),
]
print("| measure | tool | baseline | ratio | target |")
print("|---|---|---|---|---|")
for name, a, b, ratio, target in rows:
    print(f"| {name} | {a} | {b} | {ratio:.3f} | {target} |")

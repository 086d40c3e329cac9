#!/usr/bin/env python3
"""The machine's state before a measurement: the load averages and how busy each processor was
over a short sample of /proc/stat. A measurement counts as quiet only when every processor it
runs on was below QUIET_BELOW percent busy; other programs on those processors slow both sides
of a comparison, but not equally.

  bench/machine_state.py [CPUS]    CPUS: a list such as 0,1 or 0-3; all of this process's by default
Prints one line, such as "load 0.52 0.61 0.70; busy cpu0 3% cpu1 1%: quiet".
"""

import os
import sys
import time

QUIET_BELOW = 10.0  # percent
SAMPLE_SECONDS = 1.0


def load_text():
    return "load " + " ".join(open("/proc/loadavg").read().split()[:3])


def processor_times():
    """{processor: (busy ticks, all ticks)} from /proc/stat; waiting for input or output counts as idle."""
    times = {}
    for line in open("/proc/stat"):
        name, *fields = line.split()
        if not name.startswith("cpu") or name == "cpu":
            continue
        # user nice system idle iowait irq softirq steal; guest time is already inside user.
        ticks = [int(f) for f in fields[:8]]
        times[int(name[3:])] = (sum(ticks) - ticks[3] - ticks[4], sum(ticks))
    return times


def busy_shares(cpus, seconds=SAMPLE_SECONDS):
    """{processor: percent busy over `seconds`} for each of `cpus`."""
    before = processor_times()
    time.sleep(seconds)
    after = processor_times()
    shares = {}
    for cpu in sorted(cpus):
        busy = after[cpu][0] - before[cpu][0]
        total = after[cpu][1] - before[cpu][1]
        shares[cpu] = 100.0 * busy / total if total > 0 else 0.0
    return shares


def state(cpus, seconds=SAMPLE_SECONDS):
    """(one line of text, quiet) for a measurement that runs on `cpus`."""
    shares = busy_shares(cpus, seconds)
    quiet = all(share < QUIET_BELOW for share in shares.values())
    busy = " ".join(f"cpu{cpu} {share:.0f}%" for cpu, share in shares.items())
    return f"{load_text()}; busy {busy}: {'quiet' if quiet else 'busy'}", quiet


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        sys.exit(0)
    if len(sys.argv) > 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    print(state(parse_cpus(sys.argv[1]) if len(sys.argv) == 2 else os.sched_getaffinity(0))[0])

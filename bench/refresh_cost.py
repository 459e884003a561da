#!/usr/bin/python3
"""What the periodic refresh of one group costs the agent at the host's scale: the agent's CPU
time per refresh and its peak resident memory, with only that group on at a fixed interval, over
repeated runs (medians).

Refreshes are counted as they are made, not as the interval promises: the agent's threads' run
time (schedstat, in nanoseconds) is sampled every few milliseconds, and each burst of work
separated from the next by an idle gap is one refresh. A job that sleeps its interval after each
refresh makes fewer refreshes than one that keeps to the clock, and is measured by what it made.

usage: bench/refresh_cost.py AGENT_BINARY GROUP [--seconds N] [--interval-ms N] [--repeat N]
GROUP: interfaces, network, storage or running-software.
Run it where the scale point is (a network namespace with many interfaces or connections, a PID
namespace with many processes, a mount namespace with many mounts), pinned with taskset, e.g.
  ip netns exec NS taskset -c 2,3 bench/refresh_cost.py build/release/agent/app/quarvel-snmp-agent \\
      network"""

import argparse
import pathlib
import statistics
import time

from bench_agent import started_agent

# The properties that switch each group on, and the ones holding its interval.
GROUPS = {
    "interfaces": (["interfaces.enabled"], ["interfaces.refreshIntervalMillis"]),
    "network": (["network.addressTranslationEnabled", "network.ipEnabled", "network.tcpEnabled",
                 "network.udpEnabled"], ["network.refreshIntervalMillis"]),
    "storage": (["storage.enabled", "processor.enabled"],
                ["storage.refreshIntervalMillis", "processor.refreshIntervalMillis"]),
    "running-software": (["runningSoftware.enabled"], ["runningSoftware.refreshIntervalMillis"]),
}
SWITCHES = [switch for switches, _ in GROUPS.values() for switch in switches] + [
    "hostSystem.enabled", "installedSoftware.enabled", "extend.enabled", "usmUsers.enabled",
    "vacm.enabled"]


def config_text(group, interval_ms):
    switches, intervals = GROUPS[group]
    properties = {switch: "yes" if switch in switches else "no" for switch in SWITCHES}
    properties.update({interval: str(interval_ms) for interval in intervals})
    attributes = " ".join(f'{name}="{value}"' for name, value in properties.items())

    def make(port):
        return (f'<SnmpAgent><properties ipAddress="127.0.0.1" port="{port}" version="3" '
                f'readCommunity="bench-read" logging.level="info" {attributes}/></SnmpAgent>\n')
    return make


SAMPLE_SECONDS = 0.005
# A sample that adds less run time than this is idle; an idle stretch this long ends a burst.
IDLE_NS = 200_000
GAP_SECONDS = 0.05


def run_time_ns(pid):
    """The run time of all the process's threads so far."""
    total = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def refresh_bursts(pid, seconds):
    """The run time of each burst of work that starts and ends within the next `seconds`."""
    bursts, current, last_busy = [], None, None
    previous = run_time_ns(pid)
    end = time.monotonic() + seconds
    seen_idle = False
    while time.monotonic() < end:
        time.sleep(SAMPLE_SECONDS)
        now_ns, now = run_time_ns(pid), time.monotonic()
        added, previous = now_ns - previous, now_ns
        if added >= IDLE_NS:
            if current is None and seen_idle:
                current = 0
            if current is not None:
                current += added
            last_busy = now
        elif last_busy is None or now - last_busy >= GAP_SECONDS:
            seen_idle = True
            if current is not None:
                bursts.append(current)
                current = None
    return bursts


def one_run(binary, group, seconds, interval_ms):
    with started_agent(binary, config_text(group, interval_ms)) as agent:
        # Past the start-up refresh and the first periodic ones.
        time.sleep(2 * interval_ms / 1000)
        bursts = refresh_bursts(agent.process.pid, seconds)
        if not bursts:
            raise SystemExit(f"{group}: no refresh seen in {seconds} s")
        return statistics.median(bursts) / 1e6, agent.peak_rss_kib(), len(bursts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("group", choices=GROUPS)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--interval-ms", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    runs = [one_run(args.binary, args.group, args.seconds, args.interval_ms)
            for _ in range(args.repeat)]
    cpu = statistics.median(run[0] for run in runs)
    rss = statistics.median(run[1] for run in runs)
    seen = sum(run[2] for run in runs)
    print(f"{args.group}: cpu per refresh {cpu:.2f} ms, peak rss {rss / 1024:.1f} MiB "
          f"(median of {args.repeat} runs of {args.seconds} s at {args.interval_ms} ms, "
          f"{seen} refreshes seen)")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""What the periodic refresh of one group costs the agent at the host's scale: the agent's CPU
time per refresh and its peak resident memory, with only that group on at a fixed interval, over
repeated runs (medians).

usage: bench/refresh_cost.py AGENT_BINARY GROUP [--seconds N] [--interval-ms N] [--repeat N]
GROUP: interfaces, network, storage or running-software.
Run it where the scale point is (a network namespace with many interfaces or connections, a PID
namespace with many processes, a mount namespace with many mounts), pinned with taskset, e.g.
  ip netns exec NS taskset -c 2,3 bench/refresh_cost.py build/release/agent/app/quarvel-snmp-agent \\
      network"""

import argparse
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


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def one_run(binary, group, seconds, interval_ms):
    with started_agent(binary, config_text(group, interval_ms)) as agent:
        # Past the start-up refresh and the first periodic ones.
        time.sleep(2 * interval_ms / 1000)
        before = agent.cpu_seconds()
        time.sleep(seconds)
        spent = agent.cpu_seconds() - before
        refreshes = seconds * 1000 / interval_ms
        return spent * 1000 / refreshes, peak_rss_kib(agent.process.pid)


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
    print(f"{args.group}: cpu per refresh {cpu:.1f} ms, peak rss {rss / 1024:.1f} MiB "
          f"(median of {args.repeat} runs of {args.seconds} s at {args.interval_ms} ms)")


if __name__ == "__main__":
    main()

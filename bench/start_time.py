#!/usr/bin/python3
"""The agent's start-up time: from its start to its listening line, with the storage and
processor groups on (or off), over repeated runs (median, and the slowest), and the number of its
threads, CPU time and peak resident memory at the listening line.

usage: bench/start_time.py AGENT_BINARY [--storage yes|no] [--repeat N]
Run it where the host state is, e.g. under bench/dead_mounts.py."""

import argparse
import statistics
import time

from bench_agent import started_agent


def config_text(storage):
    def make(port):
        return (f'<SnmpAgent><properties ipAddress="127.0.0.1" port="{port}" version="3" '
                f'readCommunity="bench-read" logging.level="info" storage.enabled="{storage}" '
                f'processor.enabled="{storage}" interfaces.enabled="no" '
                'network.addressTranslationEnabled="no" network.ipEnabled="no" '
                'network.tcpEnabled="no" network.udpEnabled="no" hostSystem.enabled="no" '
                'runningSoftware.enabled="no" installedSoftware.enabled="no" extend.enabled="no" '
                'usmUsers.enabled="no" vacm.enabled="no"/></SnmpAgent>\n')
    return make


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--storage", choices=["yes", "no"], default="yes")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    times, threads, cpu, rss = [], [], [], []
    for _ in range(args.repeat):
        started = time.monotonic()
        with started_agent(args.binary, config_text(args.storage)) as agent:
            times.append(time.monotonic() - started)
            threads.append(agent.threads_at_listening)
            cpu.append(agent.cpu_seconds())
            rss.append(agent.peak_rss_kib())
    print(f"start to listening line: median {statistics.median(times):.2f} s, slowest "
          f"{max(times):.2f} s; threads there: median {statistics.median(threads):.0f}, most "
          f"{max(threads)}; cpu median {statistics.median(cpu):.2f} s, peak rss median "
          f"{statistics.median(rss) / 1024:.1f} MiB (storage {args.storage}, {args.repeat} runs)")


if __name__ == "__main__":
    main()

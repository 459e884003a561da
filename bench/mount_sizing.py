#!/usr/bin/python3
"""How the agent's storage group copes with mounts that are slow to size or never answer, one
scenario per run, in a private mount namespace of its own (bench/dead_mounts.py makes the
mounts). The agent runs on cores 0 and 1 (taskset), this script and its FUSE servers on the
others. Each scenario prints its figures with the agent's CPU time and peak resident memory.
Needs root.

usage: bench/mount_sizing.py AGENT_BINARY SCENARIO [options]
  slow    N FUSE mounts answering statfs after MS each, then a tmpfs: which have storage rows,
          sampled every second, and the warn lines (--slow 40 --slow-ms 35; --slow 10
          --slow-ms 900).
  behind  2,000 tmpfs mounted behind 100 dead mounts: the tmpfs with rows at the listening line
          and after each refresh, start time and threads (--dead 100 --tmpfs 2000).
  wave    500 dead mounts appear while the agent serves at a 100 ms refresh: the longest gap
          between storage changes and the stalls longer than two refreshes, single-GET latency
          and the interfaces refresh gap, without the wave and during it, and the agent's peak
          threads (--dead 500: all in one mount-table change; --spread 2: over 2 s).
  pids    150 dead mounts at start (or, with --later, appearing while it serves) with the agent
          in a pids cgroup of limit 120: whether it keeps serving and refreshing, then how long
          until every healthy mount's row is back once the dead mounts' servers go."""

import argparse
import contextlib
import os
import pathlib
import re
import statistics
import sys
import threading
import time

import dead_mounts
from bench_agent import Snmp, started_agent

COMMUNITY = "bench-read"
STORAGE_DESCR = "1.3.6.1.2.1.25.2.3.1.3"
STORAGE_USED = "1.3.6.1.2.1.25.2.3.1.6"
IF_DESCR = "1.3.6.1.2.1.2.2.1.2"
IF_IN_OCTETS = "1.3.6.1.2.1.2.2.1.10"
WARN = re.compile(r"sizing the file system mounted at \S+ did not return within")
TWO_CORES = ["taskset", "-c", "0,1"]
PAGE = 4096


def config_text(storage_ms, interfaces_ms=None):
    interfaces = (f'interfaces.enabled="yes" interfaces.refreshIntervalMillis="{interfaces_ms}"'
                  if interfaces_ms else 'interfaces.enabled="no"')

    def make(port):
        return (f'<SnmpAgent><properties ipAddress="127.0.0.1" port="{port}" version="3" '
                f'readCommunity="{COMMUNITY}" logging.level="info" storage.enabled="yes" '
                f'storage.refreshIntervalMillis="{storage_ms}" processor.enabled="no" '
                f'{interfaces} network.addressTranslationEnabled="no" network.ipEnabled="no" '
                'network.tcpEnabled="no" network.udpEnabled="no" hostSystem.enabled="no" '
                'runningSoftware.enabled="no" installedSoftware.enabled="no" extend.enabled="no" '
                'usmUsers.enabled="no" vacm.enabled="no"/></SnmpAgent>\n')
    return make


@contextlib.contextmanager
def serving(binary, config, launcher=TWO_CORES):
    """The agent started on `config`, and a client of it."""
    with started_agent(binary, config, launcher) as agent:
        snmp = Snmp(agent.address, COMMUNITY)
        try:
            yield agent, snmp
        finally:
            snmp.close()


def rows_by_path(snmp):
    """The storage rows' indexes by their description (a mount's path)."""
    return {value.decode(errors="replace"): index for index, value in snmp.walk(STORAGE_DESCR)}


def warn_lines(agent):
    return sum(1 for line in list(agent.log) if WARN.search(line))


def resources(agent):
    """The agent's CPU time so far and its peak resident memory."""
    try:
        return (f"agent cpu {agent.cpu_seconds():.2f} s, peak rss "
                f"{agent.peak_rss_kib() / 1024:.1f} MiB")
    except (FileNotFoundError, ProcessLookupError):
        return f"agent exited with {agent.process.poll()}"


def still_times(samples):
    """How long each value stood still in (time, value) samples: the times between the first
    sightings of successive values, and from the last one to the last sample."""
    if not samples:
        return [float("nan")]
    times, since, last = [], samples[0][0], samples[0][1]
    for at, value in samples:
        if value != last:
            times.append(at - since)
            since, last = at, value
    return times + [samples[-1][0] - since]


def stalls_text(samples, period):
    """The longest still time of a value refreshed every `period` seconds, and the still times
    longer than twice that."""
    times = still_times(samples)
    stalls = [still for still in times if still > 2 * period]
    return (f"longest {max(times):.2f} s, {len(stalls)} over {2 * period:.2f} s totalling "
            f"{sum(stalls):.2f} s")


def latency_text(latencies, timeouts):
    if not latencies:
        return f"no answer ({timeouts} timeouts)"
    ordered = sorted(latencies)
    p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
    return (f"GET latency median {statistics.median(ordered) * 1000:.2f} ms, p99 "
            f"{p99 * 1000:.2f} ms ({len(ordered)} GETs, {timeouts} unanswered)")


class Poller:
    """Single GETs of a storage row's used size and the loopback interface's inbound octets,
    one after another for a while: the answers' latencies and when each value changed."""

    def __init__(self, snmp, used_index, loopback_index, periods):
        self.snmp, self.periods = snmp, periods
        self.oids = [f"{STORAGE_USED}.{used_index}", f"{IF_IN_OCTETS}.{loopback_index}"]

    def run(self, seconds, agent, pause=0.005):
        latencies, timeouts, used, octets = [], 0, [], []
        peak_threads, end = 0, time.monotonic() + seconds
        while time.monotonic() < end:
            started = time.monotonic()
            try:
                used_value, octets_value = self.snmp.get(*self.oids)
            except TimeoutError:
                timeouts += 1
                continue
            now = time.monotonic()
            latencies.append(now - started)
            used.append((now, used_value))
            octets.append((now, octets_value))
            peak_threads = max(peak_threads, agent.threads())
            time.sleep(pause)
        storage, interfaces = self.periods
        return (f"storage still: {stalls_text(used, storage)}; interfaces still: "
                f"{stalls_text(octets, interfaces)}; {latency_text(latencies, timeouts)}; peak "
                f"threads {peak_threads}")


class PageWriter:
    """Grows a file on a tmpfs by a page at a time, and empties it after `pages`, so that the
    tmpfs's used size changes every few milliseconds, until stopped."""

    def __init__(self, directory, pages=200, period=0.005):
        self.path, self.pages, self.period = os.path.join(directory, "grow"), pages, period
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.write, daemon=True)
        self.thread.start()

    def write(self):
        page, written = b"x" * PAGE, 0
        with open(self.path, "wb", buffering=0) as file:
            while not self.stopped.wait(self.period):
                if written == self.pages:
                    file.truncate(0)
                    written = 0
                os.pwrite(file.fileno(), page, written * PAGE)
                written += 1

    def stop(self):
        self.stopped.set()
        self.thread.join()


def appearing(mounts, count, spread):
    """Starts adding `count` dead mounts, evenly over `spread` seconds, or for 0 all in one
    mount-table change; the thread adding them."""
    def add():
        if not spread:
            mounts.add_dead_at_once(count)
        for _ in range(count if spread else 0):
            mounts.add("dead", 1)
            time.sleep(spread / count)
    thread = threading.Thread(target=add)
    thread.start()
    return thread


def loopback_index(snmp):
    return next(index for index, name in snmp.walk(IF_DESCR) if name == b"lo")


def slow(args, mounts):
    slow_paths = mounts.add("slow", args.slow, args.slow_ms)
    tmpfs_path, = mounts.add("tmpfs", 1)
    with serving(args.binary, config_text(args.refresh_ms)) as (agent, snmp):
        print(f"{args.slow} FUSE mounts answering statfs in {args.slow_ms} ms, then a tmpfs, "
              f"refresh {args.refresh_ms} ms; threads at listening line "
              f"{agent.threads_at_listening}")
        started, counts, tmpfs_rows = time.monotonic(), [], 0
        for sample in range(args.samples):
            time.sleep(1)
            rows = rows_by_path(snmp)
            counts.append(sum(path in rows for path in slow_paths))
            tmpfs_rows += tmpfs_path in rows
            print(f"  sample {sample + 1}: {counts[-1]}/{args.slow} slow mounts with rows, tmpfs "
                  f"{'with' if tmpfs_path in rows else 'without'} row, threads "
                  f"{agent.threads()}")
        print(f"slow mounts with rows: fewest {min(counts)}, most {max(counts)} of {args.slow}; "
              f"tmpfs row in {tmpfs_rows} of {args.samples} samples; {warn_lines(agent)} warn "
              f"lines from start to {time.monotonic() - started:.0f} s after the listening "
              f"line; {resources(agent)}")


def behind(args, mounts):
    mounts.add("dead", args.dead)
    tmpfs_paths = mounts.add("tmpfs", args.tmpfs)
    started = time.monotonic()
    with serving(args.binary, config_text(args.refresh_ms)) as (agent, snmp):
        start = time.monotonic() - started
        print(f"{args.tmpfs} tmpfs mounted behind {args.dead} dead mounts, refresh "
              f"{args.refresh_ms} ms: start to listening line {start:.2f} s, threads there "
              f"{agent.threads_at_listening}")
        at = time.monotonic()
        for sample in range(args.samples):
            rows = rows_by_path(snmp)
            sized = sum(path in rows for path in tmpfs_paths)
            print(f"  {time.monotonic() - at:.2f} s after the listening line: {sized}/"
                  f"{args.tmpfs} tmpfs with rows, {len(rows)} rows in all, threads "
                  f"{agent.threads()}")
            time.sleep(args.refresh_ms / 1000 / 2)
        print(f"{warn_lines(agent)} warn lines; {resources(agent)}")


def wave(args, mounts):
    probe, = mounts.add("tmpfs", 1)
    writer = PageWriter(probe)
    try:
        with serving(args.binary, config_text(args.refresh_ms, args.refresh_ms)) as (agent,
                                                                                     snmp):
            time.sleep(3 * args.refresh_ms / 1000)
            poller = Poller(snmp, rows_by_path(snmp)[probe], loopback_index(snmp),
                            (args.refresh_ms / 1000, args.refresh_ms / 1000))
            print(f"storage and interfaces refresh {args.refresh_ms} ms, a tmpfs whose used "
                  f"size changes every 5 ms; threads at listening line "
                  f"{agent.threads_at_listening}")
            print(f"  without the wave, {args.seconds} s: {poller.run(args.seconds, agent)}")
            warned = warn_lines(agent)
            # The mounts appear while the polls run.
            adding = appearing(mounts, args.dead, args.spread)
            during = poller.run(args.seconds, agent)
            adding.join()
            how = f"over {args.spread} s" if args.spread else "at once"
            print(f"  {args.dead} dead mounts appearing {how}, {args.seconds} s: {during}")
            print(f"{warn_lines(agent) - warned} warn lines during the wave; {resources(agent)}")
    finally:
        writer.stop()


def pids_hierarchy():
    """Where the pids controller is: a cgroup v2 hierarchy that has it, else its v1 one."""
    unified = pathlib.Path("/sys/fs/cgroup")
    controllers = unified / "cgroup.controllers"
    if controllers.exists() and "pids" in controllers.read_text().split():
        (unified / "cgroup.subtree_control").write_text("+pids")
        return unified, "cgroup v2"
    for line in pathlib.Path("/proc/self/mountinfo").read_text().splitlines():
        fields = line.split()
        kind = fields[fields.index("-") + 1]
        if kind == "cgroup" and "pids" in fields[-1].split(","):
            return pathlib.Path(fields[4]), "cgroup v1: no v2 hierarchy has the pids controller"
    raise SystemExit("no pids controller is mounted")


@contextlib.contextmanager
def pids_cgroup(limit):
    """A child cgroup whose pids.max is `limit`, and a launcher that moves into it."""
    hierarchy, kind = pids_hierarchy()
    group = hierarchy / f"quarvel-bench-{os.getpid()}"
    group.mkdir()
    try:
        (group / "pids.max").write_text(str(limit))
        launcher = ["sh", "-c", 'echo $$ > "$0/cgroup.procs" && exec "$@"', str(group),
                    *TWO_CORES]
        yield group, kind, launcher
    finally:
        group.rmdir()


def healthy_rows(snmp, healthy):
    try:
        rows = rows_by_path(snmp)
    except TimeoutError:
        return None
    return sum(path in rows for path in healthy)


def pids(args, mounts):
    healthy = ["/", *mounts.add("tmpfs", args.tmpfs)]
    writer = PageWriter(healthy[1])
    if not args.later:
        mounts.add("dead", args.dead)
    with pids_cgroup(args.limit) as (group, kind, launcher):
        print(f"pids.max {args.limit} ({kind}, {group}), {args.dead} dead mounts "
              f"{'appearing while serving' if args.later else 'at start'}, {len(healthy)} "
              f"healthy mounts (/ and tmpfs), storage refresh {args.refresh_ms} ms, interfaces "
              f"{args.interfaces_ms} ms")
        config = config_text(args.refresh_ms, args.interfaces_ms)
        try:
            with serving(args.binary, config, launcher) as (agent, snmp):
                limited_agent(args, mounts, healthy, group, agent, snmp)
        except RuntimeError as error:
            print(f"  {error}")
        finally:
            writer.stop()


def limited_agent(args, mounts, healthy, group, agent, snmp):
    print(f"  threads at listening line {agent.threads_at_listening}")
    time.sleep(1)
    if agent.process.poll() is not None:
        failures = [line.strip() for line in list(agent.log) if "failed" in line]
        print(f"  the agent exited with {agent.process.poll()} within 1 s of its listening line"
              + (f": {failures[-1]}" if failures else ""))
        return
    poller = Poller(snmp, rows_by_path(snmp).get(healthy[1], 0), loopback_index(snmp),
                    (args.refresh_ms / 1000, args.interfaces_ms / 1000))
    adding = appearing(mounts, args.dead if args.later else 0, args.spread)
    print(f"  with the dead mounts, {args.seconds} s: {poller.run(args.seconds, agent)}")
    adding.join()
    for _ in range(3):
        print(f"  healthy mounts with rows: {healthy_rows(snmp, healthy)}/{len(healthy)}; "
              f"pids.current {(group / 'pids.current').read_text().strip()}; agent "
              f"{'running' if agent.process.poll() is None else 'exited'}")
        time.sleep(args.refresh_ms / 1000)
    mounts.end_dead_servers()
    ended, back, bound = time.monotonic(), None, 3 * args.refresh_ms / 1000
    while back is None and time.monotonic() - ended < bound:
        if healthy_rows(snmp, healthy) == len(healthy):
            back = time.monotonic() - ended
        time.sleep(0.05)
    print("  after the dead mounts' servers went: every healthy row back "
          + (f"in {back:.2f} s" if back is not None else f"not within {bound:.0f} s"))
    failures = [line.strip() for line in list(agent.log) if "failed" in line]
    print(f"{warn_lines(agent)} warn lines, {len(failures)} lines saying failed"
          + (f" (last: {failures[-1]})" if failures else "") + f"; {resources(agent)}")


SCENARIOS = {"slow": slow, "behind": behind, "wave": wave, "pids": pids}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("scenario", choices=SCENARIOS)
    parser.add_argument("--slow", type=int, default=40)
    parser.add_argument("--slow-ms", type=int, default=35)
    parser.add_argument("--dead", type=int)
    parser.add_argument("--tmpfs", type=int)
    parser.add_argument("--refresh-ms", type=int)
    parser.add_argument("--interfaces-ms", type=int, default=200)
    parser.add_argument("--samples", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=6)
    parser.add_argument("--limit", type=int, default=120)
    parser.add_argument("--later", action="store_true")
    parser.add_argument("--spread", type=float, default=0,
                        help="seconds over which the dead mounts of a wave appear")
    args = parser.parse_args()
    defaults = {"slow": (0, 0, 2000), "behind": (100, 2000, 2000), "wave": (500, 0, 100),
                "pids": (150, 5, 2000)}[args.scenario]
    args.dead = defaults[0] if args.dead is None else args.dead
    args.tmpfs = defaults[1] if args.tmpfs is None else args.tmpfs
    args.refresh_ms = defaults[2] if args.refresh_ms is None else args.refresh_ms
    args.binary = os.path.abspath(args.binary)
    dead_mounts.enter_private_namespace()
    # This script and its FUSE servers keep off the agent's two cores.
    others = os.sched_getaffinity(0) - {0, 1}
    if others:
        os.sched_setaffinity(0, others)
    with dead_mounts.Mounts() as mounts:
        SCENARIOS[args.scenario](args, mounts)


if __name__ == "__main__":
    sys.exit(main())

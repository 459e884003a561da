#!/usr/bin/python3
"""The agent idle at host scale, side by side with Debian's snmpd: idle CPU and resident memory.

State "large" (needs root): a network namespace with 1,000 veth interfaces and 20,000 established
TCP connections, and in it a PID and mount namespace with 5,000 sleeping processes and 200 tmpfs
mounts. State "host": this machine as it is. Both agents run with every group on at default
intervals, pinned to the same cores. Printed: idle CPU per 120 s (children included), resident
memory after 1 minute and after the idle time, and after W full walks (large) or N run-on-read
GETs (host) of this agent.

usage: bench/host_scale.py AGENT [--state large|host] [--idle-minutes M] [--walks W]
                           [--reads N --loadgen LOADGEN] [--cores 2,3] [--env NAME=VALUE]...
e.g.   bench/host_scale.py build/release/agent/app/quarvel-snmp-agent --state large"""

import argparse
import os
import pathlib
import shlex
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
COMMUNITY = "bench"
TICK = os.sysconf("SC_CLK_TCK")
EXTEND_OUTPUT = "1.3.6.1.4.1.8072.1.3.2.3.1.1.5.98.101.110.99.104"  # nsExtendOutput1Line."bench"


def agent_config(port):
    return f"""<SnmpAgent>
  <properties ipAddress="127.0.0.1" port="{port}" version="3" readCommunity="{COMMUNITY}"
      interfaces.enabled="yes" network.addressTranslationEnabled="yes" network.ipEnabled="yes"
      network.tcpEnabled="yes" network.udpEnabled="yes" storage.enabled="yes"
      processor.enabled="yes" hostSystem.enabled="yes" runningSoftware.enabled="yes"
      installedSoftware.enabled="yes" extend.enabled="yes" usmUsers.enabled="no"
      vacm.enabled="no" logging.level="warn" logging.destination="stderr"/>
  <extend token="uptime" command="/usr/bin/uptime" cacheTimeSeconds="30"/>
  <extend token="bench" command="/bin/echo" args="bench" cacheTimeSeconds="0"/>
</SnmpAgent>
"""


def cpu_seconds(pid):
    """User and system time of the process and of its reaped children."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / TICK


def rss_mb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def wait_ready(port):
    for _ in range(120):
        if subprocess.run(["snmpget", "-v2c", "-c", COMMUNITY, "-t", "1", "-r", "0",
                           f"127.0.0.1:{port}", "1.3.6.1.2.1.1.3.0"],
                          capture_output=True).returncode == 0:
            return
    raise RuntimeError(f"no answer on port {port}")


def walk(port):
    start = time.monotonic()
    out = subprocess.run(["snmpbulkwalk", "-v2c", "-c", COMMUNITY, "-Cr50", "-On", "-t", "30",
                          "-r", "0", f"127.0.0.1:{port}", ".1"], capture_output=True, text=True)
    return time.monotonic() - start, out.stdout.count("\n")


def reads(loadgen, port, count):
    done = 0
    while done < count:
        out = subprocess.run([loadgen, "--target", f"127.0.0.1:{port}", "--community", COMMUNITY,
                              "--workload", "get", "--window", "4", "--duration", "5",
                              "--get-oid", EXTEND_OUTPUT], capture_output=True, text=True,
                             check=True).stdout
        rate = float(out.split("responses_per_s=")[1].split()[0])
        done += int(rate * 5)
    return done


def measure(options):
    work = pathlib.Path(tempfile.mkdtemp())
    (work / "SnmpAgent.xml").write_text(agent_config(16171))
    (work / "snmpd.conf").write_text(f"rocommunity {COMMUNITY} 127.0.0.1\n")
    env = dict(os.environ)
    env.update(kv.split("=", 1) for kv in options.env)
    pin = ["taskset", "-c", options.cores]
    started = time.monotonic()
    agent = subprocess.Popen(pin + [options.agent, "-c", str(work / "SnmpAgent.xml")], env=env,
                             stderr=open(work / "agent.log", "w"))
    peer = subprocess.Popen(pin + ["/usr/sbin/snmpd", "-f", "-Lf", str(work / "snmpd.log"),
                                   "-C", "-c", str(work / "snmpd.conf"), "-p",
                                   str(work / "snmpd.pid"), "udp:127.0.0.1:16172"])
    procs = {"agent": agent.pid, "snmpd": peer.pid}
    try:
        wait_ready(16171)
        wait_ready(16172)
        print(f"ready after {time.monotonic() - started:.1f} s", flush=True)
        rows = []
        time.sleep(max(0.0, 60 - (time.monotonic() - started)))
        rss_1 = {name: rss_mb(pid) for name, pid in procs.items()}
        cpu_0 = {name: cpu_seconds(pid) for name, pid in procs.items()}
        time.sleep(120)
        idle = {name: cpu_seconds(pid) - cpu_0[name] for name, pid in procs.items()}
        time.sleep(max(0.0, options.idle_minutes * 60 - (time.monotonic() - started)))
        rss_m = {name: rss_mb(pid) for name, pid in procs.items()}
        rows.append(("idle CPU per 120 s", f"{idle['agent']:.2f} s", f"{idle['snmpd']:.2f} s"))
        rows.append(("RSS after 1 min", f"{rss_1['agent']:.1f} MB", f"{rss_1['snmpd']:.1f} MB"))
        rows.append((f"RSS after {options.idle_minutes} min", f"{rss_m['agent']:.1f} MB",
                     f"{rss_m['snmpd']:.1f} MB"))
        if options.walks:
            times = [walk(16171) for _ in range(options.walks)]
            median = sorted(t for t, _ in times)[len(times) // 2]
            rows.append((f"after {options.walks} full walks ({times[-1][1]} lines, median "
                         f"{median:.2f} s)", f"{rss_mb(agent.pid):.1f} MB", "-"))
        if options.reads:
            done = reads(options.loadgen, 16171, options.reads)
            rows.append((f"after {done} run-on-read GETs", f"{rss_mb(agent.pid):.1f} MB", "-"))
        width = max(len(r[0]) for r in rows)
        print(f"{'':{width}}  {'agent':>10}  {'snmpd':>10}")
        for name, ours, theirs in rows:
            print(f"{name:{width}}  {ours:>10}  {theirs:>10}")
        errors = [line for line in (work / "agent.log").read_text().splitlines()
                  if " ERROR " in line]
        print(f"agent log: {len(errors)} error lines", *errors[:5], sep="\n")
    finally:
        for process in (agent, peer):
            process.terminate()
            process.wait(timeout=30)


def large_state(options, argv):
    """Re-runs this script with --inside in the namespaces holding the large state."""
    ns = f"quarvel-scale-{os.getpid()}"
    subprocess.run(["ip", "netns", "add", ns], check=True)
    try:
        batch = "link set lo up\n" + "".join(
            f"link add va{i} type veth peer name vb{i}\nlink set va{i} up\nlink set vb{i} up\n"
            for i in range(500))
        subprocess.run(["ip", "-n", ns, "-batch", "-"], input=batch, text=True, check=True)
        subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-q",
                        "net.ipv4.ip_local_port_range=10000 65000"], check=True)
        inner = " ".join(shlex.quote(a) for a in [sys.executable, __file__, *argv, "--inside"])
        script = f"""set -eu
base=$(mktemp -d)
i=0
while [ $i -lt 200 ]; do mkdir $base/$i; mount -t tmpfs -o size=1m tmpfs $base/$i; i=$((i+1)); done
i=0
while [ $i -lt 5000 ]; do sleep 100000 & i=$((i+1)); done
# The shell is the namespace's first process: when it exits, the sleepers go with it.
{HERE}/hold_sockets.py 20000 0 {inner}
"""
        subprocess.run(["ip", "netns", "exec", ns, "unshare", "--pid", "--fork", "--mount-proc",
                        "--mount", "--propagation", "private", "sh", "-c", script], check=True)
    finally:
        subprocess.run(["ip", "netns", "del", ns])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent")
    parser.add_argument("--state", choices=["large", "host"], default="large")
    parser.add_argument("--idle-minutes", type=int, default=10)
    parser.add_argument("--walks", type=int, default=None)
    parser.add_argument("--reads", type=int, default=None)
    parser.add_argument("--loadgen", default="build/release/bench/quarvel-loadgen")
    parser.add_argument("--cores", default="2,3")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.agent = str(pathlib.Path(options.agent).resolve())
    options.loadgen = str(pathlib.Path(options.loadgen).resolve())
    if options.walks is None:
        options.walks = 10 if options.state == "large" else 0
    if options.reads is None:
        options.reads = 10000 if options.state == "host" else 0
    if options.state == "large" and not options.inside:
        large_state(options, sys.argv[1:])
    else:
        measure(options)


if __name__ == "__main__":
    main()

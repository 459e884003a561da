#!/usr/bin/python3
"""Command extensions under load.

1. GETs of nsExtendOutput1Line of a row whose output is cached, against GETs of sysDescr.0
   (quarvel-loadgen, SNMPv2c, window 32): medians of repeated runs and their ratio.
2. 100 concurrent snmpget requests spread over 10 run-on-read rows with cacheTimeSeconds 0 and
   extend.maxConcurrentCommands 4, each command sleeping 0.2 s: wall time and command runs.

usage: bench/extend_reads.py AGENT_BINARY LOADGEN_BINARY [--repeat N]
Run it on the benchmark cores, e.g.
  taskset -c 2-7 bench/extend_reads.py build/release/agent/app/quarvel-snmp-agent \\
      build/release/bench/quarvel-loadgen"""

import argparse
import re
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from bench_agent import running_agent

COMMUNITY = "bench-read"
SYS_DESCR = "1.3.6.1.2.1.1.1.0"


def output_line(token):
    return "1.3.6.1.4.1.8072.1.3.2.3.1.1.{}.{}".format(
        len(token), ".".join(str(octet) for octet in token.encode()))


def config_text(rows, max_concurrent=4):
    def make(port):
        return f"""<SnmpAgent>
  <properties ipAddress="127.0.0.1" port="{port}" version="3" readCommunity="{COMMUNITY}"
      vacm.enabled="no" usmUsers.enabled="no" interfaces.enabled="no"
      network.addressTranslationEnabled="no" network.ipEnabled="no" network.tcpEnabled="no"
      network.udpEnabled="no" storage.enabled="no" processor.enabled="no"
      hostSystem.enabled="no" runningSoftware.enabled="no" installedSoftware.enabled="no"
      extend.enabled="yes" extend.maxConcurrentCommands="{max_concurrent}"
      logging.level="info" logging.destination="stderr"/>
{rows}</SnmpAgent>
"""
    return make


def get(address, *oids):
    return subprocess.run(["snmpget", "-v2c", "-c", COMMUNITY, "-t", "30", "-r", "0", address,
                           *oids], capture_output=True, text=True, check=True)


def loadgen_rate(loadgen, address, oid):
    result = subprocess.run([loadgen, "--target", address, "--community", COMMUNITY,
                             "--workload", "get", "--window", "32", "--duration", "3",
                             "--get-oid", oid], capture_output=True, text=True, check=True)
    return float(re.search(r"\bresponses_per_s=([0-9.]+)", result.stdout).group(1))


def cached_reads(agent, loadgen, repeat):
    rows = '  <extend token="cached" command="/bin/echo" args="cached" cacheTimeSeconds="86400"/>\n'
    with running_agent(agent, config_text(rows)) as address:
        get(address, output_line("cached"))
        system, extend = [], []
        for _ in range(repeat):
            system.append(loadgen_rate(loadgen, address, SYS_DESCR))
            extend.append(loadgen_rate(loadgen, address, output_line("cached")))
    system_median, extend_median = statistics.median(system), statistics.median(extend)
    print(f"GET sysDescr.0: {system_median:.0f}/s; GET nsExtendOutput1Line (cached): "
          f"{extend_median:.0f}/s; ratio {extend_median / system_median:.3f}")


def expired_reads(agent):
    with tempfile.TemporaryDirectory() as directory:
        counter = Path(directory) / "runs"
        rows = "".join(
            f'  <extend token="r{i}" command="sleep 0.2; echo run >> {counter}; echo {i}" '
            'execType="shell" cacheTimeSeconds="0"/>\n' for i in range(10))
        with running_agent(agent, config_text(rows, max_concurrent=4)) as address:
            start = time.monotonic()
            clients = [subprocess.Popen(["snmpget", "-v2c", "-c", COMMUNITY, "-t", "60", "-r",
                                         "0", address, output_line(f"r{i % 10}")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                       for i in range(100)]
            failed = sum(client.wait() != 0 for client in clients)
            wall = time.monotonic() - start
        runs = len(counter.read_text().splitlines()) if counter.exists() else 0
    print(f"100 concurrent GETs over 10 expired rows, maxConcurrentCommands 4, 0.2 s commands: "
          f"wall {wall:.2f} s, {runs} command runs, {failed} failed requests")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent")
    parser.add_argument("loadgen")
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    cached_reads(options.agent, options.loadgen, options.repeat)
    expired_reads(options.agent)


if __name__ == "__main__":
    main()

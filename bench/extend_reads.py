#!/usr/bin/python3
"""Command extensions under load.

1. GETs of nsExtendOutput1Line of a row whose output is cached, against GETs of sysDescr.0
   (quarvel-loadgen, SNMPv2c, window 32): medians of repeated runs and their ratio.
2. 100 concurrent snmpget requests spread over 10 run-on-read rows with cacheTimeSeconds 0 and
   extend.maxConcurrentCommands 4, each command sleeping 0.2 s: wall time and command runs.
3. GETBULKs of 1,000 bindings of 1.3.6.1 with max-repetitions 2^31-1, one at a time, against the
   agent with its default groups: with a run-on-read row due (every read first finds which
   commands it reaches) and with extensions off. Wall time and agent CPU per request.

usage: bench/extend_reads.py AGENT_BINARY LOADGEN_BINARY [--repeat N]
Run it on the benchmark cores, e.g.
  taskset -c 2-7 bench/extend_reads.py build/release/agent/app/quarvel-snmp-agent \\
      build/release/bench/quarvel-loadgen"""

import argparse
import re
import socket
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from bench_agent import integer, running_agent, started_agent, tlv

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


def wide_bulk(bindings, repetitions):
    """An SNMPv2c GETBULK of `bindings` repeaters, all at 1.3.6.1."""
    binding = tlv(0x30, b"\x06\x03\x2b\x06\x01\x05\x00")
    pdu = integer(1) + integer(0) + integer(repetitions) + tlv(0x30, binding * bindings)
    return tlv(0x30, integer(1) + tlv(0x04, COMMUNITY.encode()) + tlv(0xA5, pdu))


def wide_bulk_cost(agent, extensions):
    def make(port):
        rows = ('  <extend token="due" command="/bin/true" cacheTimeSeconds="0"/>\n'
                if extensions else "")
        return f"""<SnmpAgent>
  <properties ipAddress="127.0.0.1" port="{port}" version="3" readCommunity="{COMMUNITY}"
      vacm.enabled="no" usmUsers.enabled="no" extend.enabled="{'yes' if extensions else 'no'}"
      logging.level="info" logging.destination="stderr"/>
{rows}</SnmpAgent>
"""
    datagram = wide_bulk(1000, 2**31 - 1)
    with started_agent(agent, make) as started:
        host, port = started.address.rsplit(":", 1)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.settimeout(30)

            def ask():
                start = time.monotonic()
                client.sendto(datagram, (host, int(port)))
                client.recv(65535)
                return time.monotonic() - start

            for _ in range(2):
                ask()
            before = started.cpu_seconds()
            walls = []
            while len(walls) < 5 or sum(walls) < 3:
                walls.append(ask())
            cpu = (started.cpu_seconds() - before) / len(walls)
    state = "with a run-on-read row due" if extensions else "with extensions off"
    print(f"GETBULK of 1000 bindings ({len(datagram)} bytes), max-repetitions 2^31-1, {state}: "
          f"median wall {statistics.median(walls) * 1000:.1f} ms, agent CPU "
          f"{cpu * 1000:.1f} ms per request ({len(walls)} requests)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent")
    parser.add_argument("loadgen")
    parser.add_argument("--repeat", type=int, default=5)
    options = parser.parse_args()
    cached_reads(options.agent, options.loadgen, options.repeat)
    expired_reads(options.agent)
    for extensions in (True, False):
        wide_bulk_cost(options.agent, extensions)


if __name__ == "__main__":
    main()

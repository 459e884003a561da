#!/usr/bin/python3
"""Times SNMPv2c GETs of sysDescr.0 (quarvel-loadgen, window 1) while M managers create and
destroy vacmViewTreeFamilyTable rows in a loop (quarvel-loadgen vacmset, one socket and one row
per manager, authPriv), for each M given (default 0 8 64). Every SET rewrites the configuration
file's managed VACM block.

usage: bench/reads_while_sets.py AGENT_BINARY LOADGEN_BINARY [--max-concurrent N] [M ...]
Run it on the benchmark cores, e.g.
  taskset -c 2-7 bench/reads_while_sets.py build/release/agent/app/quarvel-snmp-agent \\
      build/release/bench/quarvel-loadgen"""

import argparse
import subprocess
import time

from bench_agent import running_agent

PASSWORD = "bench-sets-secret"
COMMUNITY = "bench-read"
SECONDS = 6
WARMUP = 1


def config_text(port, max_concurrent):
    return f"""<SnmpAgent>
  <properties ipAddress="127.0.0.1" port="{port}" version="3" readCommunity="{COMMUNITY}"
      maxConcurrentRequests="{max_concurrent}" vacm.enabled="yes" usmUsers.enabled="no"
      interfaces.enabled="no" network.addressTranslationEnabled="no" network.ipEnabled="no"
      network.tcpEnabled="no" network.udpEnabled="no" storage.enabled="no"
      processor.enabled="no" hostSystem.enabled="no" runningSoftware.enabled="no"
      installedSoftware.enabled="no" extend.enabled="no" logging.level="info"
      logging.destination="stderr"/>
  <view name="all" type="included" subTree=".1"/>
  <view name="vacm" type="included" subTree=".1.3.6.1.6.3.16"/>
  <group name="g" securityLevel="authPriv" readView="all" writeView="vacm"/>
  <user name="u" group="g" auth="SHA" authPassword="{PASSWORD}" priv="AES"
      privPassword="{PASSWORD}"/>
</SnmpAgent>
"""


def loadgen(binary, address, arguments, duration):
    command = [binary, "--target", address, "--community", COMMUNITY, "--duration",
               str(duration), "--warmup", str(WARMUP), "--check", *arguments]
    return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def fields(process):
    out, err = process.communicate(timeout=120)
    if process.returncode != 0:
        raise RuntimeError(f"loadgen failed: {err.strip()}")
    return dict(pair.split("=", 1) for pair in out.split())


def measure(agent_binary, loadgen_binary, managers, max_concurrent):
    with running_agent(agent_binary, lambda port: config_text(port, max_concurrent)) as address:
        writers = None
        if managers:
            writers = loadgen(loadgen_binary, address,
                              ["--workload", "vacmset", "--window", str(managers), "--sockets",
                               str(managers), "--user", "u", "--auth", PASSWORD, "--priv",
                               PASSWORD, "--timeout-ms", "10000"],
                              SECONDS + 2)
            time.sleep(1)
        reader = loadgen(loadgen_binary, address,
                         ["--workload", "get", "--window", "1"],
                         SECONDS)
        reads = fields(reader)
        sets = fields(writers) if writers else {"responses_per_s": "0", "lost": "0"}
    return reads, sets


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("agent")
    parser.add_argument("loadgen")
    parser.add_argument("--max-concurrent", type=int, default=64)
    parser.add_argument("managers", type=int, nargs="*", default=[0, 8, 64])
    options = parser.parse_args()
    for managers in options.managers:
        reads, sets = measure(options.agent, options.loadgen, managers, options.max_concurrent)
        print(f"managers={managers} max_concurrent={options.max_concurrent} "
              f"get_p50_ms={float(reads['p50_us']) / 1000:.3f} "
              f"get_p99_ms={float(reads['p99_us']) / 1000:.3f} "
              f"gets_per_s={reads['responses_per_s']} sets_per_s={sets['responses_per_s']} "
              f"sets_lost={sets['lost']}", flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Times `snmpbulkwalk -v3 -l authPriv -Cr50` of vacmViewTreeFamilyTable against an agent
configured with N views, for each N given (default 2000 20000).

usage: bench/vacm_walk.py AGENT_BINARY [N ...]
Run it on the benchmark cores, e.g. `taskset -c 2-7 bench/vacm_walk.py build/rel/...`."""

import subprocess
import sys
import time

from bench_agent import running_agent

VIEW_TABLE = "1.3.6.1.6.3.16.1.5.2"
PASSWORD = "bench-walk-secret"


def config_text(port, views):
    lines = "\n".join(f'  <view name="v{i}" type="included" subTree=".1.3.6.1.4.1.{i}"/>'
                      for i in range(views))
    return f"""<SnmpAgent>
  <properties ipAddress="127.0.0.1" port="{port}" version="3" vacm.enabled="yes"
      usmUsers.enabled="no" interfaces.enabled="no" network.addressTranslationEnabled="no"
      network.ipEnabled="no" network.tcpEnabled="no" network.udpEnabled="no"
      storage.enabled="no" processor.enabled="no" hostSystem.enabled="no"
      runningSoftware.enabled="no" installedSoftware.enabled="no" extend.enabled="no"
      logging.level="info" logging.destination="stderr"/>
  <view name="all" type="included" subTree=".1"/>
{lines}
  <group name="g" securityLevel="authPriv" readView="all"/>
  <user name="u" group="g" auth="SHA" authPassword="{PASSWORD}" priv="AES"
      privPassword="{PASSWORD}"/>
</SnmpAgent>
"""


def walk(binary, views):
    with running_agent(binary, lambda port: config_text(port, views)) as address:
        command = ["snmpbulkwalk", "-v3", "-l", "authPriv", "-u", "u", "-a", "SHA", "-A",
                   PASSWORD, "-x", "AES", "-X", PASSWORD, "-Cr50", "-On", "-t", "60", "-r", "0",
                   address, VIEW_TABLE]
        started = time.perf_counter()
        result = subprocess.run(command, capture_output=True, text=True, check=True)
        elapsed = time.perf_counter() - started
    objects = sum(1 for line in result.stdout.splitlines() if " = " in line)
    return objects, elapsed


def main():
    binary = sys.argv[1]
    for views in [int(n) for n in sys.argv[2:]] or [2000, 20000]:
        objects, elapsed = walk(binary, views)
        print(f"views={views} objects={objects} seconds={elapsed:.3f} "
              f"us_per_object={elapsed / objects * 1e6:.1f}", flush=True)


if __name__ == "__main__":
    main()

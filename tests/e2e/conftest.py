"""Runs the real agent binary on a free loopback port with a configuration of the test's own."""

import os
import re
import socket
import subprocess
import threading

import pytest

from net_snmp import instance_count

AGENT_BIN = os.environ.get("QUARVEL_AGENT_BIN", "build/asan/agent/app/quarvel-snmp-agent")
LISTENING = re.compile(r"listening on udp://(\S+) \(config: ")
START_BOUND = 60  # seconds

BASE_PROPERTIES = {
    "ipAddress": "127.0.0.1",
    "version": "3",
    "readCommunity": "e2e-read",
    "interfaces.enabled": "no",
    "network.addressTranslationEnabled": "no",
    "network.ipEnabled": "no",
    "network.tcpEnabled": "no",
    "network.udpEnabled": "no",
    "network.addressTranslationEnabled": "no",
    "network.ipEnabled": "no",
    "network.tcpEnabled": "no",
    "network.udpEnabled": "no",
    "storage.enabled": "no",
    "processor.enabled": "no",
    "hostSystem.enabled": "no",
    "runningSoftware.enabled": "no",
    "installedSoftware.enabled": "no",
    "extend.enabled": "no",
    "usmUsers.enabled": "no",
    "vacm.enabled": "no",
    "logging.level": "debug",
    "logging.destination": "stderr",
}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_config(directory, port, engine_boots=None, body="", properties=None):
    """Writes SnmpAgent.xml: the base properties, overridden by `properties`, then `body`."""
    properties = {**BASE_PROPERTIES, "port": str(port), **(properties or {})}
    if engine_boots is not None:
        properties["engineBoots"] = str(engine_boots)
    attributes = "\n".join(f'      {name}="{value}"' for name, value in properties.items())
    path = directory / "SnmpAgent.xml"
    path.write_text(f"<SnmpAgent>\n  <properties\n{attributes}/>\n{body}</SnmpAgent>\n")
    return path


class Agent:
    """One agent process; its standard error is collected line by line by a thread of its own."""

    def __init__(self, config, prefix=()):
        """`prefix` runs the agent through another command (for example `ip netns exec NS`)."""
        self.config = config
        self.process = subprocess.Popen(
            [*prefix, AGENT_BIN, "-c", str(config)],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        self.lines = []
        self.address = None
        self._ended = False
        self._logged = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # A bound on start-up: an agent that never listens is killed, which fails the test
        # instead of hanging it.
        with self._logged:
            if not self._logged.wait_for(lambda: self.address or self._ended, START_BOUND):
                self.process.kill()
            self._logged.wait_for(lambda: self.address or self._ended)
            # wait_for_line looks at what comes after the listening line.
            self._seen = len(self.lines)
        if self.address is None:
            self.process.wait(timeout=10)
            raise RuntimeError("agent did not start:\n" + self.output())

    def _read(self):
        for line in self.process.stdout:
            with self._logged:
                self.lines.append(line)
                match = self.address is None and LISTENING.search(line)
                if match:
                    self.address = match.group(1)
                self._logged.notify_all()
        with self._logged:
            self._ended = True
            self._logged.notify_all()

    def stop(self, signal_number):
        self.process.send_signal(signal_number)
        self.process.wait(timeout=10)
        self._reader.join(timeout=10)
        return self.process.returncode

    def output(self):
        with self._logged:
            return "".join(self.lines)

    def wait_for_line(self, text, seconds=5):
        """Reads on until a line containing `text`, past the lines read before (at first, up to
        the listening line); False when none came within `seconds` or the output ended first."""
        matched = False

        def found():
            nonlocal matched
            for at in range(self._seen, len(self.lines)):
                if text in self.lines[at]:
                    self._seen, matched = at + 1, True
                    return True
            self._seen = len(self.lines)
            return self._ended

        with self._logged:
            self._logged.wait_for(found, seconds)
            return matched

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        self._reader.join(timeout=10)


def instances_served(directory, properties=None):
    """How many instances an agent with `properties` serves, run in `directory` (made here) and
    stopped again: the base a test computes an instance limit from."""
    directory.mkdir()
    agent = Agent(write_config(directory, free_udp_port(), properties=properties))
    try:
        return instance_count(agent)
    finally:
        agent.close()


@pytest.fixture
def start_agent(tmp_path):
    agents = []

    def start(**config_options):
        config = write_config(tmp_path, free_udp_port(), **config_options)
        agent = Agent(config)
        agents.append(agent)
        return agent

    yield start
    for agent in agents:
        agent.close()


def unknown_user_probe(address):
    """True when the agent answers an SNMPv3 request of an unknown user with its Report."""
    result = subprocess.run(
        ["snmpget", "-v3", "-l", "noAuthNoPriv", "-u", "e2e-nobody", "-t", "1", "-r", "0",
         address, "1.3.6.1.2.1.1.1.0"],
        capture_output=True, text=True, timeout=10,
    )
    return "Unknown user name" in result.stderr


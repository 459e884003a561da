"""Runs the real agent binary on a free loopback port with a configuration of the test's own."""

import os
import re
import select
import socket
import subprocess

import pytest

from net_snmp import instance_count

AGENT_BIN = os.environ.get("QUARVEL_AGENT_BIN", "build/asan/agent/app/quarvel-snmp-agent")
LISTENING = re.compile(r"listening on udp://(\S+) \(config: ")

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
    """One agent process; its standard error is collected line by line."""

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
        for line in self.process.stdout:
            self.lines.append(line)
            match = LISTENING.search(line)
            if match:
                self.address = match.group(1)
                break
        if self.address is None:
            self.process.wait(timeout=10)
            raise RuntimeError("agent did not start:\n" + "".join(self.lines))

    def stop(self, signal_number):
        self.process.send_signal(signal_number)
        rest, _ = self.process.communicate(timeout=10)
        self.lines.extend(rest.splitlines(keepends=True))
        return self.process.returncode

    def output(self):
        return "".join(self.lines)

    def wait_for_line(self, text, seconds=5):
        """Reads the output until a line containing `text`; False when no line came within
        `seconds` or the output ended first."""
        while select.select([self.process.stdout], [], [], seconds)[0]:
            line = self.process.stdout.readline()
            self.lines.append(line)
            if not line or text in line:
                return bool(line)
        return False

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate(timeout=10)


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


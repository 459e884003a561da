"""Start-up, stop signals and the engine boots written back to the configuration file."""

import re
import signal
import socket
import subprocess

import pytest

from conftest import AGENT_BIN, Agent, free_udp_port, unknown_user_probe
from net_snmp import run_community


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT])
def test_stop_signal_ends_with_status_zero_and_the_stop_line(start_agent, signal_number):
    agent = start_agent()
    assert unknown_user_probe(agent.address)
    assert agent.stop(signal_number) == 0
    assert "Quarvel Free SNMP Agent stopped\n" in agent.output()


def test_listening_line_names_address_and_config(start_agent):
    agent = start_agent()
    assert re.fullmatch(r"127\.0\.0\.1:\d+", agent.address)
    assert f"(config: {agent.config})" in agent.output()


def test_engine_boots_advance_by_one_in_the_file(start_agent):
    agent = start_agent(engine_boots=5)
    assert 'engineBoots="6"' in agent.config.read_text()
    agent.stop(signal.SIGTERM)


# A hand-written file: comments (one holding a decoy), tabs, odd spacing and attribute order.
HAND_WRITTEN = """<?xml version="1.0" encoding="UTF-8"?>
<!-- <properties engineBoots="99"/> is only a comment -->
<SnmpAgent>
\t<!-- loopback only -->
  <properties {boots}
      logging.level = "info"   logging.destination="stderr"
\treadCommunity="e2e-read"  port="{port}"    ipAddress="127.0.0.1"
      interfaces.enabled="no" network.addressTranslationEnabled="no" network.ipEnabled="no"
      network.tcpEnabled="no" network.udpEnabled="no" storage.enabled="no"
      processor.enabled="no" hostSystem.enabled="no" runningSoftware.enabled="no"
      installedSoftware.enabled="no" extend.enabled="no" usmUsers.enabled="{switch}"
      vacm.enabled="{switch}"
  {end}
  <view name="all" type="included" subTree=".1"/>   <!-- every object -->
  <group name="ops" securityLevel="authPriv" readView="all"/>
  <user name="e2e-ops" group="ops" auth="SHA-256" authPassword="e2e-auth-secret"
        priv="AES" privPassword="e2e-priv-secret"/>
</SnmpAgent>
"""

# (start of the properties tag, its end, the line ending, the security switches) before the
# start, and the start and end of the tag afterwards; nothing else may change.
BOOTS_REWRITES = {
    "double quotes": (('engineBoots="41"', "/>", "\n", "no"), ('engineBoots="42"', "/>")),
    "CRLF lines": (('engineBoots="41"', "/>", "\r\n", "no"), ('engineBoots="42"', "/>")),
    "single quotes, closing tag": (("engineBoots='7'", "></properties>", "\n", "no"),
                                   ("engineBoots='8'", "></properties>")),
    "no attribute": (("", "/>", "\n", "no"), ("", ' engineBoots="2"/>')),
    "security tables on": (('engineBoots="41"', "/>", "\n", "yes"), ('engineBoots="42"', "/>")),
}


def hand_written(port, boots, end, newline, switch):
    text = HAND_WRITTEN.format(port=port, boots=boots, end=end, switch=switch)
    return text.replace("\n", newline).encode()


@pytest.mark.parametrize("before, after", BOOTS_REWRITES.values(), ids=BOOTS_REWRITES.keys())
def test_start_changes_only_the_engine_boots_in_the_file(tmp_path, before, after):
    boots, end, newline, switch = before
    port = free_udp_port()
    config = tmp_path / "SnmpAgent.xml"
    config.write_bytes(hand_written(port, boots, end, newline, switch))
    agent = Agent(config)
    assert agent.stop(signal.SIGTERM) == 0
    assert config.read_bytes() == hand_written(port, *after, newline, switch)


def run_to_the_end(config):
    return subprocess.run([AGENT_BIN, "-c", str(config)], capture_output=True, text=True,
                          timeout=20)


def test_port_in_use_ends_start_up_with_status_one_and_the_boots_advanced(tmp_path):
    config = tmp_path / "SnmpAgent.xml"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
        taken.bind(("127.0.0.1", 0))
        port = taken.getsockname()[1]
        config.write_bytes(hand_written(port, 'engineBoots="41"', "/>", "\n", "no"))
        result = run_to_the_end(config)
    assert result.returncode == 1
    assert "quarvel-snmp-agent: agent I/O failed: Address already in use\n" in result.stderr
    assert config.read_bytes() == hand_written(port, 'engineBoots="42"', "/>", "\n", "no")


def test_engine_boots_at_the_maximum_ends_start_up_and_leaves_the_file(tmp_path):
    config = tmp_path / "SnmpAgent.xml"
    text = hand_written(free_udp_port(), 'engineBoots="2147483647"', "/>", "\n", "no")
    config.write_bytes(text)
    result = run_to_the_end(config)
    assert result.returncode == 1
    assert "SNMP engine boots has reached its maximum" in result.stderr
    assert config.read_bytes() == text



def test_start_removes_the_temporaries_of_a_killed_run_and_nothing_else(start_agent, tmp_path):
    killed = start_agent()
    killed.process.kill()
    killed.process.wait()
    config, pid = killed.config, killed.process.pid
    # A rewrite killed before its rename leaves a complete copy of the file, secrets included.
    leftover = tmp_path / f".SnmpAgent.xml.{pid}.0.tmp"
    leftover.write_text(config.read_text())
    others = [tmp_path / name for name in (
        ".SnmpAgent.xml.backup", f"SnmpAgent.xml.{pid}.0.tmp", f".SnmpAgent.xml.{pid}.0.tmp.keep",
        f".other.xml.{pid}.0.tmp")]
    for other in others:
        other.write_text("kept")

    agent = Agent(config)
    try:
        assert not leftover.exists()
        assert [other.read_text() for other in others] == ["kept"] * len(others)
        assert f"removed leftover temporary file {leftover.resolve()}" in agent.output()
        assert agent.stop(signal.SIGTERM) == 0
    finally:
        agent.close()


@pytest.mark.parametrize("module", ["Internet", "Private", "mib-2"])
def test_a_mib_module_named_like_a_known_node_loads_and_the_agent_serves(start_agent, tmp_path,
                                                                         module):
    mib = tmp_path / f"{module}.mib"
    mib.write_text(f"{module} DEFINITIONS ::= BEGIN\n"
                   "IMPORTS enterprises FROM SNMPv2-SMI;\n"
                   "quarvelTest OBJECT IDENTIFIER ::= { enterprises 99999 }\nEND\n")
    agent = start_agent(body=f'  <mib path="{mib}"/>\n',
                        properties={"version": "2"})
    result = run_community("snmpget", agent, "1.3.6.1.2.1.1.1.0")
    assert result.returncode == 0 and ".1.3.6.1.2.1.1.1.0 = STRING:" in result.stdout
    assert agent.stop(signal.SIGTERM) == 0

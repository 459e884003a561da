"""Start-up, stop signals and the engine boots written back to the configuration file."""

import re
import signal
import socket
import subprocess

import pytest

from conftest import AGENT_BIN, unknown_user_probe, write_config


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


def test_port_in_use_ends_start_up_with_status_one(tmp_path):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as taken:
        taken.bind(("127.0.0.1", 0))
        config = write_config(tmp_path, taken.getsockname()[1])
        result = subprocess.run([AGENT_BIN, "-c", str(config)], capture_output=True, text=True,
                                timeout=20)
    assert result.returncode == 1
    assert "quarvel-snmp-agent: agent I/O failed: Address already in use\n" in result.stderr


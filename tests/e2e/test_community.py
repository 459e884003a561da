"""SNMPv1 and SNMPv2c requests from the net-snmp tools against the system group."""

import pytest

from net_snmp import oids, run_community as run

SYSTEM = "1.3.6.1.2.1.1"


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    from conftest import Agent, free_udp_port, write_config

    started = Agent(write_config(tmp_path_factory.mktemp("community"), free_udp_port()))
    yield started
    started.close()


def test_walk_lists_the_seven_system_objects(agent):
    result = run("snmpwalk", agent, SYSTEM)
    assert result.returncode == 0, result.stderr
    assert oids(result.stdout) == [f".{SYSTEM}.{n}.0" for n in range(1, 8)]


@pytest.mark.parametrize("tool, arguments, expected", [
    ("snmpget", [f"{SYSTEM}.5.0"], f".{SYSTEM}.5.0"),
    ("snmpgetnext", [f"{SYSTEM}.1.0"], f".{SYSTEM}.2.0"),
    ("snmpbulkget", ["-Cn0", "-Cr2", SYSTEM], f".{SYSTEM}.1.0"),
])
def test_v2c_read_operations(agent, tool, arguments, expected):
    result = run(tool, agent, *arguments)
    assert result.returncode == 0, result.stderr
    assert oids(result.stdout)[0] == expected


def test_v1_get_of_missing_object_is_no_such_name(agent):
    result = run("snmpget", agent, f"{SYSTEM}.9.0", version="1")
    assert "noSuchName" in result.stdout + result.stderr


def test_wrong_community_gets_no_reply(agent):
    result = run("snmpget", agent, f"{SYSTEM}.5.0", community="e2e-wrong")
    assert result.returncode != 0
    assert "Timeout" in result.stderr
    assert run("snmpget", agent, f"{SYSTEM}.5.0").returncode == 0

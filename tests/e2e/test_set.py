"""SET over SNMPv1 and SNMPv2c, and which community may read and which may write.

The system group is read-only (sysContact, sysName and sysLocation included), so every SET here
is refused; the tests check the status and the binding each refusal points at."""

import re

import pytest

import net_snmp
import snmp_wire as wire
from conftest import Agent, free_udp_port, write_config

SYSTEM = "1.3.6.1.2.1.1"
DESCR, CONTACT, NAME, LOCATION = (f"{SYSTEM}.{n}.0" for n in (1, 4, 5, 6))
UNMANAGED = f"{SYSTEM}.9.0"

# The SNMPv1 status a refused SET is reported with, for the SNMPv2 status the agent decided.
V1_STATUS = {"notWritable": "readOnly", "wrongType": "badValue", "wrongValue": "badValue",
             "noCreation": "noSuchName"}


@pytest.fixture(scope="module")
def agent(tmp_path_factory):
    started = Agent(write_config(tmp_path_factory.mktemp("set"), free_udp_port(), properties={
        "readCommunity": "e2e-read, e2e-both",
        "writeCommunity": "e2e-write; e2e-both",
        "logging.level": "info",
    }))
    yield started
    started.close()


def snmpset(agent, version, assignments, community="e2e-write"):
    arguments = [part for assignment in assignments for part in assignment]
    return net_snmp.run_community("snmpset", agent, *arguments, version=version,
                                  community=community)


# (assignments, status, 1-based index of the binding it points at)
REFUSED_SETS = {
    "sysContact, writable in the MIB, refused by its provider": (
        [(CONTACT, "s", "ops")], "notWritable", 1),
    "read-only sysDescr": ([(DESCR, "s", "x")], "notWritable", 1),
    "integer to a DisplayString": ([(CONTACT, "i", "5")], "wrongType", 1),
    "string longer than the DisplayString size": ([(LOCATION, "s", "l" * 256)], "wrongValue", 1),
    "object that does not exist": ([(UNMANAGED, "i", "5")], "noCreation", 1),
    "instance that does not exist": ([(f"{SYSTEM}.4.1", "s", "x")], "noCreation", 1),
    "read-only second binding": ([(CONTACT, "s", "x"), (DESCR, "s", "y")], "notWritable", 2),
    "wrong type in the second binding": ([(CONTACT, "s", "x"), (NAME, "i", "4")], "wrongType", 2),
    "missing third binding": (
        [(NAME, "s", "x"), (LOCATION, "s", "y"), (UNMANAGED, "s", "z")], "noCreation", 3),
    "provider refusing a group of two": ([(LOCATION, "s", "x"), (NAME, "s", "y")],
                                         "notWritable", 1),
}


@pytest.mark.parametrize("version", ["2c", "1"])
@pytest.mark.parametrize("assignments, status, index", REFUSED_SETS.values(),
                         ids=REFUSED_SETS.keys())
def test_refused_set_names_status_and_failing_binding(agent, version, assignments, status, index):
    result = snmpset(agent, version, assignments)
    assert result.returncode != 0
    reason = re.search(r"Reason: \(?(\w+)\)?", result.stderr)
    failed = re.search(r"Failed object: (\S+)", result.stderr)
    assert reason and failed, result.stderr
    expected = status if version == "2c" else V1_STATUS[status]
    assert (reason.group(1), failed.group(1)) == (expected, "." + assignments[index - 1][0])


@pytest.mark.parametrize("version, status", [(wire.V2C, 17), (wire.V1, 4)])
def test_refused_set_returns_the_request_bindings_unchanged(agent, version, status):
    values = [wire.octet_string("contact"), wire.octet_string("descr")]
    reply = wire.exchange(wire.endpoint(agent.address), wire.request(
        wire.SET, [CONTACT, DESCR], version=version, community="e2e-write", request_id=77,
        values=values))
    assert (reply.request_id, reply.error_status, reply.error_index) == (77, status, 2)
    assert reply.bindings == [(CONTACT, wire.OCTET_STRING, b"contact"),
                              (DESCR, wire.OCTET_STRING, b"descr")]


def test_refused_set_changes_nothing(agent):
    before = wire.exchange(wire.endpoint(agent.address), wire.request(wire.GET, [CONTACT]))
    snmpset(agent, "2c", [(CONTACT, "s", "changed")])
    after = wire.exchange(wire.endpoint(agent.address), wire.request(wire.GET, [CONTACT]))
    assert after.bindings == before.bindings


# (community, PDU type, answered): a read community never writes, a write community never
# reads, and communities match as exact bytes.
ROLES = [
    ("e2e-read", wire.GET, True),
    ("e2e-read", wire.SET, False),
    ("e2e-write", wire.GET, False),
    ("e2e-write", wire.GET_NEXT, False),
    ("e2e-write", wire.GET_BULK, False),
    ("e2e-write", wire.SET, True),
    ("e2e-both", wire.GET, True),
    ("e2e-both", wire.SET, True),
    ("E2E-READ", wire.GET, False),
    ("e2e-read ", wire.GET, False),
    ("e2e-write ", wire.SET, False),
    ("", wire.GET, False),
]


@pytest.mark.parametrize("version, community, pdu_type, answered", [
    (version, *role) for role in ROLES for version in (wire.V1, wire.V2C)
    if (version, role[1]) != (wire.V1, wire.GET_BULK)])
def test_community_role_decides_whether_a_request_is_answered(agent, version, community, pdu_type,
                                                              answered):
    datagram = wire.request(pdu_type, [CONTACT], version=version, community=community,
                            values=[wire.octet_string("x")])
    reply = wire.exchange(wire.endpoint(agent.address), datagram, timeout=2 if answered else 0.5)
    assert (reply is not None) == answered

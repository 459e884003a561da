"""Responses larger than maxPacketSize or than one UDP datagram, and the GETBULK binding cap."""

import socket

import pytest

import snmp_wire as wire
from conftest import Agent, free_udp_port, write_config

SYS_DESCR, SYS_CONTACT = "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.4.0"
SYSTEM = "1.3.6.1.2.1.1"
PAST_THE_END = "2.2"  # one octet; every GETNEXT from it ends the MIB view


def start(tmp_path_factory, name, **properties):
    directory = tmp_path_factory.mktemp(name)
    base = {"logging.level": "info", "system.sysName": "n"}
    return Agent(write_config(directory, free_udp_port(), properties=dict(base, **properties)))


@pytest.fixture(scope="module")
def small_agent(tmp_path_factory):
    agent = start(tmp_path_factory, "small", maxPacketSize="484", **{"system.sysDescr": "d" * 200})
    yield wire.endpoint(agent.address)
    agent.close()


def assert_too_big(reply, request_id):
    assert reply is not None, "no reply"
    assert (reply.pdu_type, reply.request_id) == (wire.RESPONSE, request_id)
    assert (reply.error_status, reply.error_index, reply.bindings) == (1, 0, [])


SMALL_CASES = {
    "v2c GET of three long bindings": wire.request(wire.GET, [SYS_DESCR] * 3, request_id=31),
    "v1 GET of three long bindings": wire.request(wire.GET, [SYS_DESCR] * 3, version=wire.V1,
                                                  request_id=31),
    "GETBULK capped at 60 bindings, still too large": wire.request(
        wire.GET_BULK, [SYSTEM] * 10, request_id=31, field1=0, field2=1000000),
}


@pytest.mark.parametrize("datagram", SMALL_CASES.values(), ids=SMALL_CASES.keys())
def test_response_over_max_packet_size_becomes_empty_too_big(small_agent, datagram):
    assert_too_big(wire.exchange(small_agent, datagram), 31)


def test_response_within_max_packet_size_is_answered_in_full(small_agent):
    reply = wire.exchange(small_agent, wire.request(wire.GET, [SYS_DESCR]))
    assert (reply.error_status, reply.bindings) == (0, [(SYS_DESCR, wire.OCTET_STRING, b"d" * 200)])


def test_getbulk_to_the_end_of_the_view_ends_with_one_end_of_mib_view(small_agent):
    reply = wire.exchange(small_agent,
                          wire.request(wire.GET_BULK, [SYSTEM], field1=0, field2=1000000))
    assert reply.error_status == 0
    assert [name for name, _, _ in reply.bindings] == [f"{SYSTEM}.{n}.0" for n in
                                                       [*range(1, 8), 7]]
    assert [tag for _, tag, _ in reply.bindings].count(wire.END_OF_MIB_VIEW) == 1


def test_getbulk_stops_at_one_binding_per_eight_bytes_of_max_packet_size(tmp_path_factory):
    # maxPacketSize 4096 caps the response at 512 bindings; short past-the-end repeaters keep
    # the capped response within the packet size, so it is answered with noError.
    agent = start(tmp_path_factory, "cap", maxPacketSize="4096", **{"system.sysDescr": "d"})
    try:
        names = [SYSTEM] + [PAST_THE_END] * 99
        reply = wire.exchange(wire.endpoint(agent.address),
                              wire.request(wire.GET_BULK, names, field1=0, field2=50))
    finally:
        agent.close()
    assert (reply.error_status, reply.error_index, len(reply.bindings)) == (0, 0, 512)
    assert reply.bindings[0][0] == f"{SYSTEM}.1.0"
    assert reply.bindings[100][0] == f"{SYSTEM}.2.0"
    assert reply.bindings[1] == (PAST_THE_END, wire.END_OF_MIB_VIEW, b"")


@pytest.fixture(scope="module")
def dual_stack_agent(tmp_path_factory):
    if not socket.has_ipv6:
        pytest.skip("no IPv6")
    agent = start(tmp_path_factory, "dual", ipAddress="::", maxPacketSize="100000",
                  **{"system.sysDescr": "d" * 255, "system.sysContact": "c" * 185})
    yield wire.endpoint(agent.address)[1]
    agent.close()


# 240 sysDescr bindings and one sysContact encode to 65515 bytes: more than an IPv4 datagram
# can carry (65507), less than an IPv6 one (65527). maxPacketSize is no limit here.
BETWEEN_LIMITS = [SYS_DESCR] * 240 + [SYS_CONTACT]
OVER_BOTH_LIMITS = [SYS_DESCR] * 250


@pytest.mark.parametrize("client, names, answered_in_full", [
    ((socket.AF_INET6, "::1"), BETWEEN_LIMITS, True),
    ((socket.AF_INET, "127.0.0.1"), BETWEEN_LIMITS, False),
    ((socket.AF_INET6, "::1"), OVER_BOTH_LIMITS, False),
    ((socket.AF_INET, "127.0.0.1"), OVER_BOTH_LIMITS, False),
], ids=["ipv6 between limits", "ipv4-mapped between limits", "ipv6 over", "ipv4-mapped over"])
def test_response_over_one_datagram_becomes_too_big(dual_stack_agent, client, names,
                                                    answered_in_full):
    family, host = client
    reply = wire.exchange((host, dual_stack_agent), wire.request(wire.GET, names, request_id=9),
                          family=family)
    if answered_in_full:
        assert (reply.error_status, len(reply.bindings), reply.size) == (0, len(names), 65515)
    else:
        assert_too_big(reply, 9)

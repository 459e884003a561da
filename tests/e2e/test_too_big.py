"""Responses larger than maxPacketSize or than one UDP datagram, and the GETBULK binding cap."""

import signal
import socket

import pytest

import snmp_wire as wire
import usm_message as usm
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


# SNMPv3 requests whose answer cannot fit: the requester's msgMaxSize and maxPacketSize both bound
# the response, and a request whose tooBig answer cannot fit either is dropped without ending the
# agent.
PLAIN_USER, PRIV_USER, PRIV_PASSWORD = "e2e-plain", "e2e-priv", "e2e-priv-secret"
USERS = f"""  <view name="all" type="included" subTree=".1"/>
  <group name="g-plain" securityLevel="noAuthNoPriv" readView="all" match="prefix"/>
  <group name="g-priv" securityLevel="authPriv" readView="all" match="prefix"/>
  <user name="{PLAIN_USER}" group="g-plain"/>
  <user name="{PRIV_USER}" group="g-priv" auth="SHA" authPassword="{PRIV_PASSWORD}" priv="AES"
        privPassword="{PRIV_PASSWORD}"/>
"""


@pytest.fixture(scope="module")
def v3_agent(tmp_path_factory):
    directory = tmp_path_factory.mktemp("v3")
    host = "::" if socket.has_ipv6 else "127.0.0.1"
    agent = Agent(write_config(directory, free_udp_port(), engine_boots=1000, body=USERS,
                               properties={"ipAddress": host, "logging.level": "info",
                                           "system.sysDescr": "d" * 255,
                                           "system.sysContact": "c" * 255}))
    yield agent
    agent.close()


@pytest.fixture(scope="module")
def engine(v3_agent):
    port = wire.endpoint(v3_agent.address)[1]
    return usm.discover(f"127.0.0.1:{port}")


def raw_exchange(address, datagram, family=socket.AF_INET, timeout=1.0):
    """The raw reply to one datagram, or None when none came in time."""
    with socket.socket(family, socket.SOCK_DGRAM) as client:
        client.settimeout(timeout)
        client.sendto(datagram, address)
        try:
            return client.recv(65535)
        except socket.timeout:
            return None


def pdu(pdu_type, request_id, names=(), repetitions=0):
    bindings = b"".join(usm.tlv(0x30, usm.object_id(name) + wire.NULL_VALUE) for name in names)
    return usm.tlv(pdu_type, usm.integer(request_id) + usm.integer(0) +
                   usm.integer(repetitions) + usm.tlv(0x30, bindings))


def plain_request(engine, request_pdu, max_size, context=b"", boots=None, engine_time=None):
    """A reportable noAuthNoPriv request of PLAIN_USER, at the agent's boots and time unless
    others are given (a noAuthNoPriv request is not held to the time window)."""
    engine_id, agent_boots, agent_time = engine
    return usm.message(5, usm.REPORTABLE, engine_id,
                       agent_boots if boots is None else boots,
                       agent_time if engine_time is None else engine_time, PLAIN_USER,
                       request_pdu, context=context, max_size=max_size)


def priv_request(engine, request_pdu, max_size, context=b""):
    """A reportable authPriv request of PRIV_USER (SHA, AES)."""
    engine_id, boots, engine_time = engine
    auth = ("sha1", usm.localized_key("sha1", PRIV_PASSWORD.encode(), engine_id))
    key = usm.privacy_key("sha1", PRIV_PASSWORD.encode(), engine_id, 16)
    salt = bytes(8)
    plaintext = usm.scoped_pdu(engine_id, request_pdu, context)
    ciphertext = usm.cipher("aes", key, boots, engine_time, salt).encrypt(plaintext)
    return usm.message(5, usm.AUTH | usm.PRIV | usm.REPORTABLE, engine_id, boots, engine_time,
                       PRIV_USER, b"", auth, (salt, ciphertext), max_size=max_size)


def filled_to(size, build):
    """The datagram build(context name) makes, with a context name that brings it to `size`
    octets."""
    datagram, length = build(b""), 0
    for _ in range(8):
        if len(datagram) == size:
            return datagram
        length += size - len(datagram)
        datagram = build(b"c" * length)
    raise AssertionError(f"no context name gives {size} octets")


EMPTY_GET = pdu(usm.GET, 31)
SYSTEM = "1.3.6.1.2.1.1"

# A GET with no bindings whose context name fills maxPacketSize (32768): its answer is longer
# than the request, so neither the response nor its tooBig replacement fits.
UNANSWERABLE = {
    "msgMaxSize 484": (socket.AF_INET, lambda engine: filled_to(
        32768, lambda context: plain_request(engine, EMPTY_GET, 484, context))),
    "msgMaxSize 484, authPriv": (socket.AF_INET, lambda engine: filled_to(
        32768, lambda context: priv_request(engine, EMPTY_GET, 484, context))),
    "msgMaxSize 484, IPv6": (socket.AF_INET6, lambda engine: filled_to(
        32768, lambda context: plain_request(engine, EMPTY_GET, 484, context))),
    # The agent's boots (1001) take one octet more than the request's 0; msgMaxSize is no limit.
    "longer engine boots": (socket.AF_INET, lambda engine: filled_to(
        32768, lambda context: plain_request(engine, EMPTY_GET, 65535, context, boots=0,
                                             engine_time=0))),
}


@pytest.mark.parametrize("family, build", UNANSWERABLE.values(), ids=UNANSWERABLE.keys())
def test_request_whose_too_big_answer_cannot_fit_is_dropped_and_serving_goes_on(
        v3_agent, engine, family, build):
    if family == socket.AF_INET6 and "[" not in v3_agent.address:
        pytest.skip("no IPv6")
    port = wire.endpoint(v3_agent.address)[1]
    address = ("::1", port) if family == socket.AF_INET6 else ("127.0.0.1", port)
    datagram = build(engine)
    assert len(datagram) == 32768
    assert raw_exchange(address, datagram, family) is None

    reply = raw_exchange(address, plain_request(engine, pdu(usm.GET, 32, ["1.3.6.1.2.1.1.5.0"]),
                                                65507), family)
    assert reply is not None, "the agent stopped answering"
    assert usm.decode(reply)["request_id"] == 32
    assert v3_agent.process.poll() is None


def test_dropped_request_leaves_a_debug_line_and_a_clean_stop(tmp_path):
    agent = Agent(write_config(tmp_path, free_udp_port(), body=USERS))
    try:
        engine = usm.discover(agent.address)
        datagram = filled_to(32768, lambda context: plain_request(engine, EMPTY_GET, 484, context))
        assert raw_exchange(wire.endpoint(agent.address), datagram) is None
        assert agent.stop(signal.SIGTERM) == 0
    finally:
        agent.close()
    assert "ignored SNMP request: encoded SNMP message is " in agent.output()
    assert "stopped with an error" not in agent.output()


# msgMaxSize, max-repetitions over the system group (sysDescr and sysContact of 255 octets): the
# response fits the requester's msgMaxSize, or it is the tooBig replacement.
GETBULK_CASES = {
    "whole group over 484": (484, 30, False),
    "one binding within 484": (484, 1, True),
    "whole group within 65507": (65507, 30, True),
}


@pytest.mark.parametrize("max_size, repetitions, answered_in_full", GETBULK_CASES.values(),
                         ids=GETBULK_CASES.keys())
def test_getbulk_response_fits_the_requesters_max_size(v3_agent, engine, max_size, repetitions,
                                                       answered_in_full):
    port = wire.endpoint(v3_agent.address)[1]
    request = plain_request(engine, pdu(wire.GET_BULK, 33, [SYSTEM], repetitions), max_size)
    reply = raw_exchange(("127.0.0.1", port), request)
    assert reply is not None and len(reply) <= max_size
    answer = usm.decode(reply)
    assert (answer["pdu_type"], answer["request_id"]) == (usm.RESPONSE, 33)
    if answered_in_full:
        assert answer["error_status"] == 0 and answer["bindings"]
    else:
        assert (answer["error_status"], answer["error_index"], answer["bindings"]) == (1, 0, [])

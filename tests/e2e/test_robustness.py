"""Serving goes on after failed sends, under a full request limit and after oversized datagrams."""

import errno
import os
import signal
import socket
import struct

import pytest

import snmp_wire as wire

SYS_DESCR, SYS_SERVICES = "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.7.0"


def answers(agent):
    reply = wire.exchange(wire.endpoint(agent.address), wire.request(wire.GET, [SYS_DESCR]))
    return reply is not None and reply.error_status == 0


def send_forged(agent, source, source_port, datagram):
    """Sends `datagram` to the agent from a source address and port no ordinary socket can use."""
    try:
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    except PermissionError:
        pytest.skip("forging a source address needs CAP_NET_RAW")
    host, port = wire.endpoint(agent.address)
    udp = struct.pack("!HHHH", source_port, port, 8 + len(datagram), 0) + datagram
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, socket.IPPROTO_UDP, 0,
                     socket.inet_aton(source), socket.inet_aton(host))
    with raw:
        raw.sendto(ip + udp, (host, 0))


# Replies the kernel refuses to send: to a broadcast address without SO_BROADCAST, to port 0.
REFUSED_DESTINATIONS = [("127.255.255.255", 40000, errno.EACCES), ("127.0.0.1", 0, errno.EINVAL)]


@pytest.mark.parametrize("source, source_port, code", REFUSED_DESTINATIONS,
                         ids=["broadcast peer", "port 0 peer"])
def test_failed_send_is_logged_and_serving_goes_on(start_agent, source, source_port, code):
    agent = start_agent(properties={"logging.level": "info"})
    datagram = wire.request(wire.GET, [SYS_DESCR])
    size = wire.exchange(wire.endpoint(agent.address), datagram).size
    send_forged(agent, source, source_port, datagram)
    line = f"failed to send SNMP packet to {source}:{source_port} ({size} bytes): "
    assert agent.wait_for_line(line + os.strerror(code))
    assert answers(agent)
    assert agent.stop(signal.SIGTERM) == 0
    assert "SNMP request processing failed" not in agent.output()


@pytest.mark.parametrize("limit", [1, 3])
def test_requests_beyond_the_concurrency_limit_wait_and_are_answered(start_agent, limit):
    agent = start_agent(properties={"maxConcurrentRequests": str(limit), "logging.level": "info"})
    count = 40
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.settimeout(2)
        for request_id in range(count):
            client.sendto(wire.request(wire.GET, [SYS_DESCR], request_id=request_id),
                          wire.endpoint(agent.address))
        ids = sorted(wire.decode(client.recv(65535)).request_id for _ in range(count))
    assert ids == list(range(count))


@pytest.mark.parametrize("bindings, answered", [(25, True), (40, False)])
def test_datagram_longer_than_max_packet_size_is_cut_and_dropped(start_agent, bindings, answered):
    agent = start_agent(properties={"maxPacketSize": "484", "logging.level": "info"})
    datagram = wire.request(wire.GET, [SYS_SERVICES] * bindings)
    assert (len(datagram) <= 484) == answered
    reply = wire.exchange(wire.endpoint(agent.address), datagram, timeout=0.5)
    assert (reply is not None) == answered
    assert answers(agent)


# Datagrams that get no reply, and the one debug line each leaves.
IGNORED = {
    "random bytes": (bytes(range(7, 200, 3)), "ignored SNMP request: BER decoding failed: "),
    "wrong community": (wire.request(wire.GET, [SYS_DESCR], community="e2e-nope"),
                        "ignored unauthorized SNMP request from 127.0.0.1:{port}"),
    "response PDU": (wire.request(wire.RESPONSE, [SYS_DESCR]), "ignored SNMP request: "),
}


@pytest.mark.parametrize("datagram, line", IGNORED.values(), ids=IGNORED.keys())
def test_ignored_datagram_leaves_one_debug_line_and_no_reply(start_agent, datagram, line):
    agent = start_agent()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.bind(("127.0.0.1", 0))
        client.settimeout(0.5)
        client.sendto(datagram, wire.endpoint(agent.address))
        with pytest.raises(socket.timeout):
            client.recv(65535)
        line = line.format(port=client.getsockname()[1])
    assert agent.stop(signal.SIGTERM) == 0
    logged = [text for text in agent.lines if " DEBUG " in text]
    assert len(logged) == 1 and line in logged[0], logged

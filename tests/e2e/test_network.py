"""The address-translation, ip, tcp and udp groups and ipAddressTable of an agent running in a
network namespace of its own, read with the net-snmp tools and compared with what `ip`, `ss` and
/proc/net/snmp show there."""

import ipaddress
import signal
import subprocess
import time

import pytest

from conftest import Agent, free_udp_port, write_config
from netns import in_ns, namespaces  # noqa: F401 (namespaces is a fixture)

IP = ".1.3.6.1.2.1.4"
AT_ENTRY = ".1.3.6.1.2.1.3.1.1"
IP_AD_ENT = IP + ".20.1"
IP_ROUTE_ENTRY = IP + ".21.1"
IP_NET_TO_MEDIA_ENTRY = IP + ".22.1"
IP_ADDRESS_ENTRY = IP + ".34.1"
TCP_CONN_ENTRY = ".1.3.6.1.2.1.6.13.1"
UDP_ENTRY = ".1.3.6.1.2.1.7.5.1"
REFRESH_MILLIS = 200
# Deadline for what the next refreshes must show; never part of what is checked.
SETTLE_SECONDS = 15
NEIGHBOR_MAC = "02:00:00:00:99:02"

# Opens, inside the namespace, a TCP listener with one established connection to it and a UDP
# socket; closes the connection (with a reset, so that no TIME_WAIT entry stays) on "close".
SOCKETS = r"""
import socket, struct, sys
listener = socket.socket(); listener.bind(("10.99.0.1", 7001)); listener.listen()
client = socket.create_connection(("10.99.0.1", 7001))
server, _ = listener.accept()
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); udp.bind(("10.99.0.1", 7002))
udp6 = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); udp6.bind(("::", 7003))
print(client.getsockname()[1], flush=True)
sys.stdin.readline()
for s in (client, server):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
print("closed", flush=True)
sys.stdin.readline()
"""


def build_host(agent_ns, peer_ns):
    """A veth pair with addresses of both families, static routes, a permanent neighbour."""
    in_ns(agent_ns, "ip", "link", "set", "lo", "up")
    in_ns(agent_ns, "ip", "link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b")
    in_ns(agent_ns, "ip", "link", "set", "veth-b", "netns", peer_ns)
    in_ns(agent_ns, "ip", "addr", "add", "10.99.0.1/24", "dev", "veth-a")
    in_ns(agent_ns, "ip", "addr", "add", "fd00:99::1/64", "dev", "veth-a", "nodad")
    in_ns(agent_ns, "ip", "link", "set", "veth-a", "up")
    in_ns(peer_ns, "ip", "addr", "add", "10.99.0.2/24", "dev", "veth-b")
    in_ns(peer_ns, "ip", "link", "set", "veth-b", "up")
    in_ns(agent_ns, "ip", "route", "add", "10.50.0.0/16", "via", "10.99.0.2", "metric", "7")
    in_ns(agent_ns, "ip", "route", "add", "default", "via", "10.99.0.2")
    in_ns(agent_ns, "ip", "neigh", "add", "10.99.0.2", "lladdr", NEIGHBOR_MAC, "dev", "veth-a",
          "nud", "permanent")


@pytest.fixture
def agent(namespaces, tmp_path):
    agent_ns, peer_ns = namespaces
    build_host(agent_ns, peer_ns)
    sockets = subprocess.Popen(["ip", "netns", "exec", agent_ns, "python3", "-c", SOCKETS],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    client_port = int(sockets.stdout.readline())
    config = write_config(tmp_path, free_udp_port(), properties={
        "network.addressTranslationEnabled": "yes",
        "network.ipEnabled": "yes",
        "network.tcpEnabled": "yes",
        "network.udpEnabled": "yes",
        "network.refreshIntervalMillis": str(REFRESH_MILLIS),
    })
    started = Agent(config, prefix=("ip", "netns", "exec", agent_ns))
    started.ns = agent_ns
    started.sockets = sockets
    started.client_port = client_port
    yield started
    started.stop(signal.SIGTERM)
    started.close()
    sockets.kill()
    sockets.wait(timeout=10)


def snmp(agent, tool, *arguments):
    return in_ns(agent.ns, tool, "-v2c", "-c", "e2e-read", "-t", "2", "-r", "1", "-On", "-Oe",
                 "-Ot", "-Ox", "-Oq", agent.address, *arguments, check=False)


def walk(agent, root):
    """{oid: value} under `root`."""
    result = snmp(agent, "snmpbulkwalk", "-Cr50", root)
    assert result.returncode == 0, result.stderr
    values = {}
    for line in result.stdout.decode().splitlines():
        oid, _, value = line.partition(" ")
        # A walk that reaches the end of everything served repeats its last OID with the
        # end-of-view exception.
        if value.startswith("No more variables left"):
            continue
        if oid.startswith(root + "."):
            values[oid[len(root) + 1:]] = value.strip().strip('"')
    return values


def column(values, number):
    """{index: value} of one column of a walked table entry."""
    prefix = f"{number}."
    return {key[len(prefix):]: value for key, value in values.items() if key.startswith(prefix)}


def eventually(check):
    """Polls `check` until it holds or the deadline passes; returns its last answer."""
    deadline = time.monotonic() + SETTLE_SECONDS
    while True:
        answer = check()
        if answer or time.monotonic() > deadline:
            return answer
        time.sleep(0.1)


def kernel_routes(ns):
    """{destination: (prefix length, next hop)} of `ip -4 route` in the main table."""
    routes = {}
    for line in in_ns(ns, "ip", "-4", "route", "show", "table", "main").stdout.decode().splitlines():
        words = line.split()
        network = ipaddress.ip_network("0.0.0.0/0" if words[0] == "default" else words[0])
        next_hop = words[words.index("via") + 1] if "via" in words else None
        routes[str(network.network_address)] = (network.prefixlen, next_hop)
    return routes


def proc_snmp(ns, protocol):
    lines = in_ns(ns, "cat", "/proc/net/snmp").stdout.decode().splitlines()
    pairs = [line.split()[1:] for line in lines if line.startswith(protocol + ":")]
    return dict(zip(pairs[0], (int(value) for value in pairs[1])))


def routes_served(agent):
    return eventually(lambda: column(walk(agent, IP_ROUTE_ENTRY), 1))


def test_ip_tables_agree_with_the_kernel(agent):
    routes = kernel_routes(agent.ns)
    served = eventually(lambda: (lambda got: got if set(got) == set(routes) else None)(
        column(walk(agent, IP_ROUTE_ENTRY), 1)))
    assert served, f"served routes never matched {routes}"
    entry = walk(agent, IP_ROUTE_ENTRY)
    for destination, (prefix, next_hop) in routes.items():
        mask = str(ipaddress.ip_network(f"0.0.0.0/{prefix}").netmask)
        assert entry[f"11.{destination}"] == mask
        assert entry[f"8.{destination}"] == ("4" if next_hop else "3")
        assert entry[f"7.{destination}"] == (next_hop or "10.99.0.1")
    assert entry["3.10.50.0.0"] == "7"

    addresses = column(walk(agent, IP_AD_ENT), 1)
    # lo's operational state is "unknown", not up: its address is inaccessible, not listed here.
    assert set(addresses) == {"10.99.0.1"}
    assert walk(agent, IP_AD_ENT)["3.10.99.0.1"] == "255.255.255.0"

    media = walk(agent, IP_NET_TO_MEDIA_ENTRY)
    veth = in_ns(agent.ns, "cat", "/sys/class/net/veth-a/ifindex").stdout.decode().strip()
    key = f"{veth}.10.99.0.2"
    assert media[f"4.{key}"] == "4"  # static
    assert media[f"2.{key}"].replace(" ", "").lower() == NEIGHBOR_MAC.replace(":", "")
    at = walk(agent, AT_ENTRY)
    assert at[f"2.{key}"] == media[f"2.{key}"]

    ip_address = walk(agent, IP_ADDRESS_ENTRY)
    if_indexes = column(ip_address, 3)
    v4 = "1.4.10.99.0.1"
    v6 = "2.16." + ".".join(str(b) for b in ipaddress.ip_address("fd00:99::1").packed)
    assert if_indexes[v4] == veth and if_indexes[v6] == veth
    assert column(ip_address, 7)[v6] == "1"  # preferred
    assert column(ip_address, 7)["1.4.127.0.0.1"] == "4"  # inaccessible

    kernel = proc_snmp(agent.ns, "Ip")
    scalars = walk(agent, IP)
    assert scalars["2.0"] == str(kernel["DefaultTTL"])
    assert scalars["1.0"] == ("1" if kernel["Forwarding"] == 1 else "2")


def test_tcp_and_udp_tables_agree_with_ss(agent):
    listener = "10.99.0.1.7001.0.0.0.0.0"
    established = f"10.99.0.1.7001.10.99.0.1.{agent.client_port}"
    client = f"10.99.0.1.{agent.client_port}.10.99.0.1.7001"
    states = eventually(lambda: (lambda got: got if established in got else None)(
        column(walk(agent, TCP_CONN_ENTRY), 1)))
    assert states, "the established connection was never served"
    assert states[listener] == "2" and states[established] == "5" and states[client] == "5"
    ss = in_ns(agent.ns, "ss", "-tanH").stdout.decode().splitlines()
    assert len(states) == len([line for line in ss if "[" not in line.split()[3]])

    udp = column(walk(agent, UDP_ENTRY), 2)
    assert udp["10.99.0.1.7002"] == "7002"
    assert udp["0.0.0.0.7003"] == "7003"  # the IPv6 socket bound to ::
    assert walk(agent, ".1.3.6.1.2.1.6")["9.0"] == "2"  # tcpCurrEstab

    agent.sockets.stdin.write("close\n")
    agent.sockets.stdin.flush()
    assert agent.sockets.stdout.readline().strip() == "closed"
    gone = eventually(lambda: established not in column(walk(agent, TCP_CONN_ENTRY), 1))
    assert gone, "the closed connection is still served"


def test_deleted_route_disappears(agent):
    assert eventually(lambda: "10.50.0.0" in column(walk(agent, IP_ROUTE_ENTRY), 1))
    in_ns(agent.ns, "ip", "route", "del", "10.50.0.0/16")
    assert eventually(lambda: "10.50.0.0" not in column(walk(agent, IP_ROUTE_ENTRY), 1))

"""The address-translation, ip, tcp and udp groups and ipAddressTable of an agent running in a
network namespace of its own, read with the net-snmp tools and compared with what `ip`, `ss` and
/proc/net/snmp show there."""

import ipaddress
import json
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
    # Two interfaces whose names differ only in case, each with a route of its own.
    in_ns(agent_ns, "ip", "link", "add", "Caps0", "type", "veth", "peer", "name", "caps0")
    for name, address in (("Caps0", "10.60.0.1/16"), ("caps0", "10.70.0.1/16")):
        in_ns(agent_ns, "ip", "link", "set", name, "up")
        in_ns(agent_ns, "ip", "addr", "add", address, "dev", name)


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
    """{destination: (prefix length, indirect, next hop, device)} of `ip -4 route` in the main
    table; the next hop of a route on the link is its source address."""
    routes = {}
    for line in in_ns(ns, "ip", "-4", "route", "show", "table", "main").stdout.decode().splitlines():
        words = line.split()
        network = ipaddress.ip_network("0.0.0.0/0" if words[0] == "default" else words[0])
        indirect = "via" in words
        next_hop = words[words.index("via" if indirect else "src") + 1]
        routes[str(network.network_address)] = (network.prefixlen, indirect, next_hop,
                                                 words[words.index("dev") + 1])
    return routes


def kernel_links(ns):
    """{name: (ifindex, up)} of `ip link`: up when the kernel says so, or says unknown of an
    interface that is up with its lower layer up (the loopback)."""
    shown = json.loads(in_ns(ns, "ip", "-j", "link", "show").stdout)
    return {link["ifname"]: (link["ifindex"], link["operstate"] == "UP" or (
        link["operstate"] == "UNKNOWN" and {"UP", "LOWER_UP"} <= set(link["flags"])))
        for link in shown}


def kernel_addresses(ns, family):
    """[(interface name, address)] of `ip addr` for one family ("-4" or "-6")."""
    shown = json.loads(in_ns(ns, "ip", "-j", family, "addr", "show").stdout)
    return [(link["ifname"], info["local"]) for link in shown for info in link["addr_info"]]


def address_index(address, zone=None):
    """The ipAddressTable index of an address: type, length, octets (and the zone's ifIndex)."""
    octets = list(ipaddress.ip_address(address).packed)
    kind = 1 if len(octets) == 4 else 2
    if zone is not None:
        kind, octets = 4, octets + list(zone.to_bytes(4, "big"))
    return ".".join(str(n) for n in (kind, len(octets), *octets))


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
    links = kernel_links(agent.ns)
    entry = walk(agent, IP_ROUTE_ENTRY)
    for destination, (prefix, indirect, next_hop, device) in routes.items():
        mask = str(ipaddress.ip_network(f"0.0.0.0/{prefix}").netmask)
        assert entry[f"11.{destination}"] == mask
        assert entry[f"8.{destination}"] == ("4" if indirect else "3")
        assert entry[f"7.{destination}"] == next_hop
        # Caps0 and caps0 are two interfaces: each route names its own, byte for byte.
        assert entry[f"2.{destination}"] == str(links[device][0]), device
    assert entry["3.10.50.0.0"] == "7"

    # Every IPv4 address of an interface the kernel reports up, the loopback's included.
    up_addresses = {address for name, address in kernel_addresses(agent.ns, "-4")
                    if links[name][1]}
    assert "127.0.0.1" in up_addresses
    assert set(column(walk(agent, IP_AD_ENT), 1)) == up_addresses
    assert walk(agent, IP_AD_ENT)["3.10.99.0.1"] == "255.255.255.0"

    veth = str(links["veth-a"][0])
    net_to_media_key = f"{veth}.10.99.0.2"
    # atNetAddress, a NetworkAddress, is indexed as the kind of address (1) then its octets.
    at_key = f"{veth}.1.10.99.0.2"
    mac = NEIGHBOR_MAC.replace(":", "")
    # (what, table entry, instance below it, value expected)
    cases = [
        ("ipNetToMediaType", IP_NET_TO_MEDIA_ENTRY, f"4.{net_to_media_key}", "4"),  # static
        ("ipNetToMediaPhysAddress", IP_NET_TO_MEDIA_ENTRY, f"2.{net_to_media_key}", mac),
        ("atPhysAddress", AT_ENTRY, f"2.{at_key}", mac),
        ("atNetAddress", AT_ENTRY, f"3.{at_key}", "10.99.0.2"),
        ("ipAddressIfIndex", IP_ADDRESS_ENTRY, f"3.{address_index('10.99.0.1')}", veth),
        ("ipAddressIfIndex", IP_ADDRESS_ENTRY, f"3.{address_index('fd00:99::1')}", veth),
        ("ipAddressStatus", IP_ADDRESS_ENTRY, f"7.{address_index('fd00:99::1')}", "1"),
        ("ipAddressStatus of the loopback", IP_ADDRESS_ENTRY,
         f"7.{address_index('127.0.0.1')}", "1"),
        ("ipAddressStatus of the loopback", IP_ADDRESS_ENTRY, f"7.{address_index('::1')}", "1"),
        ("ipAdEntIfIndex of the loopback", IP_AD_ENT, "2.127.0.0.1", str(links["lo"][0])),
    ]
    # The kernel's link-local addresses are linklayer(5), though it marks them permanent.
    link_local = [(name, address) for name, address in kernel_addresses(agent.ns, "-6")
                  if address.startswith("fe80:")]
    assert link_local
    cases += [("ipAddressOrigin of a link-local address", IP_ADDRESS_ENTRY,
               f"6.{address_index(address, links[name][0])}", "5")
              for name, address in link_local]
    walked = {root: walk(agent, root) for root in {root for _, root, _, _ in cases}}
    for what, root, instance, expected in cases:
        got = walked[root].get(instance, "(none)")
        assert got.replace(" ", "").lower() == expected, (what, instance, got)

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


def test_a_route_table_over_the_instance_limit_is_cut_and_the_counters_stay_current(namespaces,
                                                                                    tmp_path):
    agent_ns, peer_ns = namespaces
    build_host(agent_ns, peer_ns)
    # Thirteen ipRouteTable columns for each of 2,000 routes: far over a limit of 5,000 instances.
    batch = "".join(f"route add 10.{128 + i // 250}.{i % 250}.0/24 via 10.99.0.2\n"
                    for i in range(2000))
    subprocess.run(["ip", "-n", agent_ns, "-batch", "-"], input=batch.encode(), check=True,
                   timeout=120)
    config = write_config(tmp_path, free_udp_port(), properties={
        "network.ipEnabled": "yes",
        "network.udpEnabled": "yes",
        "network.refreshIntervalMillis": str(REFRESH_MILLIS),
        "maxInstancesPerProvider": "5000",
    })
    agent = Agent(config, prefix=("ip", "netns", "exec", agent_ns))
    agent.ns = agent_ns
    udp_in = ".1.3.6.1.2.1.7.1.0"
    try:
        # Every request is a datagram the namespace receives, so udpInDatagrams grows with each
        # refresh that is published.
        seen = []
        deadline = time.monotonic() + SETTLE_SECONDS
        while time.monotonic() < deadline and (len(seen) < 10 or seen[-1] == seen[0]):
            answer = snmp(agent, "snmpget", udp_in)
            assert answer.returncode == 0, answer.stderr
            seen.append(int(answer.stdout.decode().split()[-1]))
            time.sleep(REFRESH_MILLIS / 1000)
        assert seen == sorted(seen), "udpInDatagrams went backwards"
        assert seen[-1] > seen[0], "udpInDatagrams never moved"
        served = column(walk(agent, IP_ROUTE_ENTRY), 1)
        assert 0 < len(served) < 2000
        assert agent.stop(signal.SIGTERM) == 0
        assert ("is over its instance limit 5000: table RFC1213-MIB::ipRouteTable is served cut"
                in agent.output())
    finally:
        agent.close()

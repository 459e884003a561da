"""The interfaces group of an agent running in a network namespace of its own, read with the
net-snmp tools and compared with what the kernel shows in /sys/class/net and `ip -s -d link`."""

import json
import signal
import subprocess
import time

import pytest

from conftest import Agent, free_udp_port, write_config
from netns import in_ns, namespaces  # noqa: F401 (namespaces is a fixture)

IF_ENTRY = ".1.3.6.1.2.1.2.2.1"
IF_X_ENTRY = ".1.3.6.1.2.1.31.1.1.1"
IF_NUMBER = ".1.3.6.1.2.1.2.1.0"
REFRESH_MILLIS = 200
# Deadline for what the next refreshes must show; never part of what is checked.
SETTLE_SECONDS = 15

ODD_NAME = b"odd\xff0"
# 255 octets, the longest alias the kernel keeps, ending in a two-octet character.
LONG_ALIAS = ("d" * 253 + "\u00e9").encode()

# Prints, for every interface of the namespace, what /sys/class/net says of it.
SYSFS_DUMP = r"""
import json, os
def read(name, item):
    with open(os.path.join(b"/sys/class/net", name, item), "rb") as f:
        return f.read().strip()
def speed(name):
    try:  # unreadable while the interface is down or has no speed
        return max(int(read(name, b"speed")), 0)
    except OSError:
        return 0
out = []
for name in os.listdir(b"/sys/class/net"):
    if not os.path.isfile(os.path.join(b"/sys/class/net", name, b"ifindex")):
        continue
    out.append({
        "name": name.hex(),
        "index": int(read(name, b"ifindex")),
        "type": int(read(name, b"type")),
        "mtu": int(read(name, b"mtu")),
        "address": read(name, b"address").decode(),
        "flags": int(read(name, b"flags"), 16),
        "operstate": read(name, b"operstate").decode(),
        "alias": read(name, b"ifalias").hex(),
        "speed": speed(name),
        "device": os.path.lexists(os.path.join(b"/sys/class/net", name, b"device")),
    })
print(json.dumps(out))
"""


SEND_TRAFFIC = r"""
import socket, time
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    for _ in range(20):
        s.sendto(b"x" * 1000, ("10.99.0.2", 9))
        time.sleep(0.02)
"""


def build_host(agent_ns, peer_ns):
    """lo, a veth pair to the peer with addresses of both families, a bridge, an odd name."""
    in_ns(agent_ns, "ip", "link", "set", "lo", "up")
    in_ns(agent_ns, "ip", "link", "add", "veth-a", "type", "veth", "peer", "name", "veth-b")
    in_ns(agent_ns, "ip", "link", "set", "veth-b", "netns", peer_ns)
    in_ns(agent_ns, "ip", "addr", "add", "10.99.0.1/24", "dev", "veth-a")
    in_ns(agent_ns, "ip", "addr", "add", "fd00:99::1/64", "dev", "veth-a", "nodad")
    in_ns(agent_ns, "ip", "link", "set", "veth-a", "alias", LONG_ALIAS)
    in_ns(agent_ns, "ip", "link", "set", "veth-a", "up")
    in_ns(peer_ns, "ip", "addr", "add", "10.99.0.2/24", "dev", "veth-b")
    in_ns(peer_ns, "ip", "link", "set", "veth-b", "up")
    in_ns(agent_ns, "ip", "link", "add", "bridge7", "type", "bridge")
    in_ns(agent_ns, "ip", "link", "set", "bridge7", "up")
    in_ns(agent_ns, "ip", "link", "add", ODD_NAME, "type", "veth", "peer", "name", "odd-peer")


@pytest.fixture
def agent(namespaces, tmp_path):
    agent_ns, peer_ns = namespaces
    build_host(agent_ns, peer_ns)
    config = write_config(tmp_path, free_udp_port(), properties={
        "interfaces.enabled": "yes",
        "interfaces.refreshIntervalMillis": str(REFRESH_MILLIS),
    })
    started = Agent(config, prefix=("ip", "netns", "exec", agent_ns))
    started.ns = agent_ns
    started.peer_ns = peer_ns
    yield started
    started.stop(signal.SIGTERM)
    started.close()


def parse_walk(output):
    """{oid: (type, value)} of numeric output with raw ticks and hexadecimal strings."""
    values = {}
    last = None
    for line in output.splitlines():
        if " = " not in line:
            if last is not None:  # a hex string continued on the next line
                kind, value = values[last]
                values[last] = (kind, value + " " + line.strip())
            continue
        oid, rest = line.split(" = ", 1)
        kind, _, value = rest.partition(": ")
        values[oid] = (kind, value.strip())
        last = oid
    return values


def snmp(agent, tool, *arguments, version="2c"):
    return in_ns(agent.ns, tool, f"-v{version}", "-c", "e2e-read", "-t", "2", "-r", "1",
                 "-On", "-Oe", "-Ot", "-Ox", agent.address, *arguments, check=False)


def walk(agent):
    values = {}
    for table in (IF_ENTRY, IF_X_ENTRY):
        result = snmp(agent, "snmpbulkwalk", "-Cr50", table)
        assert result.returncode == 0, result.stderr
        values.update(parse_walk(result.stdout.decode()))
    return values


def octets(value):
    return bytes.fromhex(value.replace(" ", ""))


def sysfs(agent):
    return {entry["index"]: entry for entry in
            json.loads(in_ns(agent.ns, "python3", "-c", SYSFS_DUMP).stdout)}


def link_stats(agent):
    """ifindex -> stats64 of `ip -s -d link`."""
    output = in_ns(agent.ns, "ip", "-s", "-d", "-j", "link", "show").stdout
    shown = json.loads(output.decode(errors="replace"))
    return {link["ifindex"]: link["stats64"] for link in shown}


def wait_for(condition):
    deadline = time.monotonic() + SETTLE_SECONDS
    while True:
        result = condition()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(REFRESH_MILLIS / 1000)


def test_tables_agree_with_the_kernel(agent):
    kernel = sysfs(agent)
    served = walk(agent)
    indexes = {int(oid.rsplit(".", 1)[1]) for oid in served if oid.startswith(IF_ENTRY + ".1.")}
    assert indexes == set(kernel)
    number = snmp(agent, "snmpget", IF_NUMBER)
    assert parse_walk(number.stdout.decode())[IF_NUMBER] == ("INTEGER", str(len(kernel)))

    for index, link in kernel.items():
        def column(entry, number):
            return served[f"{entry}.{number}.{index}"]
        name = bytes.fromhex(link["name"])
        shown_name = name.decode("utf-8", errors="replace").encode()
        assert octets(column(IF_X_ENTRY, 1)[1]) == shown_name
        alias = bytes.fromhex(link["alias"])
        assert octets(column(IF_ENTRY, 2)[1]) == (alias or shown_name)
        assert column(IF_ENTRY, 1) == ("INTEGER", str(index))
        assert column(IF_ENTRY, 4) == ("INTEGER", str(link["mtu"]))
        mac = bytes.fromhex(link["address"].replace(":", ""))
        assert octets(column(IF_ENTRY, 6)[1]) == mac
        admin_up = link["flags"] & 0x1
        assert column(IF_ENTRY, 7) == ("INTEGER", "1" if admin_up else "2")
        # The kernel counts an up interface without a state of its own as running.
        up = link["operstate"] == "up" or (link["operstate"] == "unknown" and admin_up)
        assert column(IF_ENTRY, 8) == ("INTEGER", "1" if up else "2"), name
        expected_type = {772: "24", 1: "6"}[link["type"]]
        if name == b"bridge7":
            expected_type = "209"
        assert column(IF_ENTRY, 3) == ("INTEGER", expected_type), name
        assert column(IF_X_ENTRY, 15) == ("Gauge32", str(link["speed"])), name
        connector = link["device"] and link["type"] == 1
        assert column(IF_X_ENTRY, 17) == ("INTEGER", "1" if connector else "2"), name

    by_name = {bytes.fromhex(link["name"]): index for index, link in kernel.items()}
    assert served[f"{IF_ENTRY}.8.{by_name[b'lo']}"] == ("INTEGER", "1")
    assert len(LONG_ALIAS) == 255
    assert octets(served[f"{IF_ENTRY}.2.{by_name[b'veth-a']}"][1]) == LONG_ALIAS
    assert ODD_NAME in by_name


def test_counters_follow_traffic_over_the_veth_pair(agent):
    # UDP datagrams to a closed port of the peer: the peer answers each with an ICMP error.
    in_ns(agent.ns, "python3", "-c", SEND_TRAFFIC)
    index = next(i for i, link in sysfs(agent).items() if link["name"] == b"veth-a".hex())

    def mismatches():
        stats = link_stats(agent)[index]
        served = walk(agent)
        expected = {
            f"{IF_ENTRY}.10.{index}": stats["rx"]["bytes"] % 2**32,
            f"{IF_ENTRY}.16.{index}": stats["tx"]["bytes"] % 2**32,
            f"{IF_ENTRY}.14.{index}": stats["rx"]["errors"],
            f"{IF_X_ENTRY}.6.{index}": stats["rx"]["bytes"],
            f"{IF_X_ENTRY}.10.{index}": stats["tx"]["bytes"],
        }
        return {oid: (served[oid][1], value) for oid, value in expected.items()
                if int(served[oid][1]) != value}

    # Background packets of the kernel's own (IPv6 neighbour discovery) may move the counters
    # between any two reads: the served values must meet the kernel's at some refresh.
    assert wait_for(lambda: not mismatches()), mismatches()
    assert link_stats(agent)[index]["tx"]["bytes"] >= 20 * 1000


def test_added_and_removed_interfaces_follow_at_the_next_refresh(agent):
    before = sysfs(agent)
    veth = next(i for i, link in before.items() if link["name"] == b"veth-a".hex())
    in_ns(agent.ns, "ip", "link", "add", "late0", "type", "bridge")
    in_ns(agent.ns, "ip", "link", "del", "veth-a")
    late = next(i for i, link in sysfs(agent).items() if link["name"] == b"late0".hex())

    def rows():
        return {int(oid.rsplit(".", 1)[1]) for oid in walk(agent)
                if oid.startswith(IF_ENTRY + ".1.")}

    assert wait_for(lambda: late in rows() and veth not in rows())
    number = parse_walk(snmp(agent, "snmpget", IF_NUMBER).stdout.decode())[IF_NUMBER]
    assert number == ("INTEGER", str(len(rows())))


def test_counter64_is_hidden_from_snmpv1(agent):
    oid = f"{IF_X_ENTRY}.6.1"
    v1 = snmp(agent, "snmpget", oid, version="1")
    assert "noSuchName" in (v1.stdout + v1.stderr).decode()
    v2 = parse_walk(snmp(agent, "snmpget", oid).stdout.decode())
    assert v2[oid][0] == "Counter64"


def add_veth_pairs(ns, pairs):
    """lo up and `pairs` veth pairs va<i>/vb<i> in `ns`, made in one batch."""
    in_ns(ns, "ip", "link", "set", "lo", "up")
    batch = "".join(f"link add va{i} type veth peer name vb{i}\n" for i in range(pairs))
    subprocess.run(["ip", "-n", ns, "-batch", "-"], input=batch.encode(), check=True, timeout=300)


def test_a_collection_slower_than_its_interval_is_published_all_the_same(namespaces, tmp_path):
    agent_ns, _ = namespaces
    # Four thousand interfaces: a collection takes longer than the shortest interval, even in
    # an optimised build.
    add_veth_pairs(agent_ns, 2000)
    config = write_config(tmp_path, free_udp_port(), properties={
        "interfaces.enabled": "yes", "interfaces.refreshIntervalMillis": "100",
        "logging.level": "info"})
    agent = Agent(config, prefix=("ip", "netns", "exec", agent_ns))
    agent.ns = agent_ns
    try:
        in_ns(agent_ns, "ip", "link", "add", "late0", "type", "bridge")
        late = int(in_ns(agent_ns, "cat", "/sys/class/net/late0/ifindex").stdout)
        index = f"{IF_ENTRY}.1.{late}"

        def served():
            return parse_walk(snmp(agent, "snmpget", index).stdout.decode()).get(index) == (
                "INTEGER", str(late))

        assert wait_for(served)
        # The interval is shorter than a collection: a tick comes while one still runs.
        assert agent.wait_for_line(
            "skipping interfaces collection: the previous run is still running", seconds=30)
        assert agent.stop(signal.SIGTERM) == 0
    finally:
        agent.close()


def test_more_interfaces_than_the_instance_limit_allows_start_cut_with_a_warn_line(namespaces,
                                                                                  tmp_path):
    agent_ns, _ = namespaces
    # About forty instances for each of 201 interfaces: far over a limit of 2,000.
    add_veth_pairs(agent_ns, 100)
    config = write_config(tmp_path, free_udp_port(), properties={
        "interfaces.enabled": "yes", "maxInstancesPerProvider": "2000"})
    agent = Agent(config, prefix=("ip", "netns", "exec", agent_ns))
    agent.ns = agent_ns
    try:
        # The scalar stays whole: ifNumber counts every interface.
        number = parse_walk(snmp(agent, "snmpget", IF_NUMBER).stdout.decode())[IF_NUMBER]
        assert number == ("INTEGER", "201")
        assert agent.stop(signal.SIGTERM) == 0
        assert "is over its instance limit 2000: table" in agent.output()
    finally:
        agent.close()

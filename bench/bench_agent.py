"""The agent as the benchmark scripts run it: on a free loopback port, with a configuration of
their own in a temporary directory, stopped when the block ends; and a small SNMPv2c client for
them."""

import contextlib
import dataclasses
import os
import pathlib
import re
import socket
import subprocess
import tempfile
import threading
import time

LISTENING = re.compile(r"listening on udp://(\S+) \(config: ")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@dataclasses.dataclass
class StartedAgent:
    address: str
    process: subprocess.Popen
    # The number of its threads when it wrote its listening line.
    threads_at_listening: int
    # Every line of its log so far.
    log: list

    def peak_rss_kib(self):
        """Its peak resident memory so far."""
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def threads(self):
        """The number of its threads now; 0 once it has exited."""
        try:
            return len(os.listdir(f"/proc/{self.process.pid}/task"))
        except FileNotFoundError:
            return 0

    def cpu_seconds(self):
        """The user and system CPU time the agent has used so far."""
        stat = pathlib.Path(f"/proc/{self.process.pid}/stat").read_text()
        fields = stat.rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@contextlib.contextmanager
def started_agent(binary, config_text, launcher=()):
    """Starts `binary` on the configuration `config_text(port)` returns, through the `launcher`
    command prefix if any (each part execs the next, e.g. taskset); yields a StartedAgent."""
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "SnmpAgent.xml"
        path.write_text(config_text(free_udp_port()))
        agent = subprocess.Popen([*launcher, binary, "-c", str(path)], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        try:
            address, log = None, []
            for line in agent.stdout:
                log.append(line)
                if match := LISTENING.search(line):
                    address = match.group(1)
                    break
            if address is None:
                raise RuntimeError("agent did not start:\n" + "".join(log[-5:]))
            started = StartedAgent(address, agent, 0, log)
            started.threads_at_listening = started.threads()
            # The rest of its log is read as it comes, so a full pipe never stalls the agent.
            threading.Thread(target=lambda: log.extend(agent.stdout), daemon=True).start()
            yield started
        finally:
            agent.terminate()
            agent.wait(timeout=10)


@contextlib.contextmanager
def running_agent(binary, config_text):
    """Starts `binary` on the configuration `config_text(port)` returns; yields its address."""
    with started_agent(binary, config_text) as agent:
        yield agent.address


# SNMPv2c messages, encoded and decoded here so that a request costs the client no process.
GET, GETBULK = 0xA0, 0xA5
# Tags of the values a response holds that are unsigned integers.
UNSIGNED = {0x41, 0x42, 0x43, 0x46}
# noSuchObject, noSuchInstance, endOfMibView.
EXCEPTIONS = {0x80, 0x81, 0x82}


def tlv(tag, content):
    length = len(content)
    head = bytes([length]) if length < 0x80 else bytes([0x82]) + length.to_bytes(2, "big")
    return bytes([tag]) + head + content


def integer(value):
    return tlv(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def object_id(text):
    parts = [int(part) for part in text.strip(".").split(".")]
    encoded = bytes([40 * parts[0] + parts[1]])
    for part in parts[2:]:
        chunk = [part & 0x7F]
        while part := part >> 7:
            chunk.append(0x80 | (part & 0x7F))
        encoded += bytes(reversed(chunk))
    return tlv(0x06, encoded)


def request(community, request_id, tag, oids, max_repetitions=0):
    bindings = b"".join(tlv(0x30, object_id(oid) + b"\x05\x00") for oid in oids)
    # A GET's error status and index are 0; a GETBULK's non-repeaters are 0.
    pdu = integer(request_id) + integer(0) + integer(max_repetitions) + tlv(0x30, bindings)
    return tlv(0x30, integer(1) + tlv(0x04, community.encode()) + tlv(tag, pdu))


def read_tlv(data, at):
    """The tag, content and end of the TLV at `at`."""
    tag, length, at = data[at], data[at + 1], at + 2
    if length & 0x80:
        size = length & 0x7F
        length, at = int.from_bytes(data[at:at + size], "big"), at + size
    return tag, data[at:at + length], at + length


def read_sequence(data):
    items, at = [], 0
    while at < len(data):
        tag, content, at = read_tlv(data, at)
        items.append((tag, content))
    return items


def oid_text(encoded):
    parts, value = [encoded[0] // 40, encoded[0] % 40], 0
    for byte in encoded[1:]:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            parts.append(value)
            value = 0
    return ".".join(map(str, parts))


def value_of(tag, content):
    """A binding's value: an int, bytes, an OID's text, or None for an exception or null."""
    if tag == 0x02:
        return int.from_bytes(content, "big", signed=True)
    if tag in UNSIGNED:
        return int.from_bytes(content, "big")
    if tag == 0x06:
        return oid_text(content)
    return None if tag in EXCEPTIONS or tag == 0x05 else bytes(content)


def response(data):
    """The request ID, error status and bindings (OID text, tag, value) of a response."""
    (_, message), = read_sequence(data)
    _, _, (_, pdu) = read_sequence(message)
    (_, request_id), (_, error), _, (_, bindings) = read_sequence(pdu)
    decoded = []
    for _, binding in read_sequence(bindings):
        (_, name), (tag, content) = read_sequence(binding)
        decoded.append((oid_text(name), tag, value_of(tag, content)))
    return int.from_bytes(request_id, "big"), int.from_bytes(error, "big"), decoded


class Snmp:
    """SNMPv2c requests to one agent, one outstanding at a time; each waits `timeout` seconds
    for its answer, and a request without one raises TimeoutError."""

    def __init__(self, address, community, timeout=2.0):
        host, port = address.rsplit(":", 1)
        self.target, self.community = (host, int(port)), community
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.timeout, self.request_id = timeout, 0

    def ask(self, tag, oids, max_repetitions=0):
        self.request_id = self.request_id % 0x7FFFFFFF + 1
        self.socket.sendto(request(self.community, self.request_id, tag, oids, max_repetitions),
                           self.target)
        deadline = time.monotonic() + self.timeout
        while (left := deadline - time.monotonic()) > 0:
            self.socket.settimeout(left)
            try:
                answer_id, error, bindings = response(self.socket.recv(65535))
            except socket.timeout:
                break
            if answer_id == self.request_id:
                if error:
                    raise RuntimeError(f"SNMP error status {error}")
                return bindings
        raise TimeoutError(f"no answer from {self.target} within {self.timeout} s")

    def get(self, *oids):
        """The values of `oids`, None where there is no instance."""
        return [value for _, _, value in self.ask(GET, oids)]

    def walk(self, prefix, max_rows=100_000):
        """(index text, value) of every instance under `prefix`, by GETBULK, at most
        `max_rows`."""
        rows, at, head = [], prefix, prefix + "."
        while len(rows) < max_rows:
            bindings = self.ask(GETBULK, [at], 50)
            if not bindings:
                return rows
            for oid, tag, value in bindings:
                if not oid.startswith(head) or tag in EXCEPTIONS:
                    return rows
                rows.append((oid[len(head):], value))
            at = bindings[-1][0]
        return rows

    def close(self):
        self.socket.close()

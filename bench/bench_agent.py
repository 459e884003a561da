"""The agent as the benchmark scripts run it: on a free loopback port, with a configuration of
their own in a temporary directory, stopped when the block ends."""

import contextlib
import dataclasses
import os
import pathlib
import re
import socket
import subprocess
import tempfile
import threading

LISTENING = re.compile(r"listening on udp://(\S+) \(config: ")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@dataclasses.dataclass
class StartedAgent:
    address: str
    process: subprocess.Popen

    def cpu_seconds(self):
        """The user and system CPU time the agent has used so far."""
        stat = pathlib.Path(f"/proc/{self.process.pid}/stat").read_text()
        fields = stat.rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@contextlib.contextmanager
def started_agent(binary, config_text):
    """Starts `binary` on the configuration `config_text(port)` returns; yields a StartedAgent."""
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "SnmpAgent.xml"
        path.write_text(config_text(free_udp_port()))
        agent = subprocess.Popen([binary, "-c", str(path)], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        try:
            address = None
            for line in agent.stdout:
                if match := LISTENING.search(line):
                    address = match.group(1)
                    break
            if address is None:
                raise RuntimeError("agent did not start")
            # The rest of its log is read and dropped, so a full pipe never stalls the agent.
            threading.Thread(target=agent.stdout.read, daemon=True).start()
            yield StartedAgent(address, agent)
        finally:
            agent.terminate()
            agent.wait(timeout=10)


@contextlib.contextmanager
def running_agent(binary, config_text):
    """Starts `binary` on the configuration `config_text(port)` returns; yields its address."""
    with started_agent(binary, config_text) as agent:
        yield agent.address

"""Network namespaces for the suites that run the agent against a host of their own."""

import os
import subprocess
import uuid

import pytest


def run(*arguments, check=True):
    return subprocess.run(list(arguments), capture_output=True, check=check, timeout=60)


def in_ns(ns, *arguments, check=True):
    return run("ip", "netns", "exec", ns, *arguments, check=check)


@pytest.fixture
def namespaces():
    """Two fresh network namespaces: the agent's and a peer at the end of a veth pair."""
    if os.geteuid() != 0:
        pytest.skip("network namespaces need root")
    tag = uuid.uuid4().hex[:8]
    agent_ns, peer_ns = f"qv-agent-{tag}", f"qv-peer-{tag}"
    if run("ip", "netns", "add", agent_ns, check=False).returncode != 0:
        pytest.skip("network namespaces are not available")
    run("ip", "netns", "add", peer_ns)
    try:
        yield agent_ns, peer_ns
    finally:
        run("ip", "netns", "del", agent_ns, check=False)
        run("ip", "netns", "del", peer_ns, check=False)

"""The configured highest version decides which message versions are answered."""

import subprocess

import pytest

from conftest import Agent, free_udp_port, write_config

SYS_DESCR = "1.3.6.1.2.1.1.1.0"
USER = """  <view name="all" type="included" subTree=".1"/>
  <group name="admins" securityLevel="authPriv" readView="all"/>
  <user name="e2e-admin" group="admins" auth="SHA-256" authPassword="e2e-auth-secret"
        priv="AES" privPassword="e2e-priv-secret"/>
"""
V3 = ["-v3", "-l", "authPriv", "-u", "e2e-admin", "-a", "SHA-256", "-x", "AES",
      "-X", "e2e-priv-secret"]
CLIENTS = {
    "v1": (1, ["-v1", "-c", "e2e-read"]),
    "v2c": (2, ["-v2c", "-c", "e2e-read"]),
    "v3": (3, [*V3, "-A", "e2e-auth-secret"]),
}


@pytest.fixture(scope="module", params=[1, 2, 3], ids=lambda version: f"version {version}")
def agent(request, tmp_path_factory):
    configured = request.param
    directory = tmp_path_factory.mktemp(f"version{configured}")
    started = Agent(write_config(directory, free_udp_port(), body=USER, properties={
        "version": str(configured), "logging.level": "info"}))
    yield configured, started.address
    started.close()


def snmpget(address, arguments):
    return subprocess.run(["snmpget", *arguments, "-t", "0.5", "-r", "0", "-On", address,
                           SYS_DESCR], capture_output=True, text=True, timeout=20)


@pytest.mark.parametrize("client", CLIENTS.values(), ids=CLIENTS.keys())
def test_versions_above_the_configured_one_get_no_reply(agent, client):
    configured, address = agent
    order, arguments = client
    result = snmpget(address, arguments)
    if order <= configured:
        assert result.returncode == 0, result.stderr
        assert result.stdout.startswith(f".{SYS_DESCR} = STRING: ")
    else:
        assert "Timeout" in result.stderr


def test_wrong_digest_is_reported_whatever_the_configured_version(agent):
    _, address = agent
    result = snmpget(address, [*V3, "-A", "e2e-wrong-secret"])
    assert "Authentication failure" in result.stderr

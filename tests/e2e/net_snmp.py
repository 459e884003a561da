"""The net-snmp command-line tools as clients of the agent."""

import subprocess


def command(tool, agent, user, *arguments, level, auth=None, auth_password=None, priv=None,
            priv_password=None, timeout="1", extra=()):
    """The command line of one tool run; numeric output, one try."""
    security = ["-l", level, "-u", user, *extra]
    if auth:
        security += ["-a", auth, "-A", auth_password]
    if priv:
        security += ["-x", priv, "-X", priv_password]
    return [tool, "-v3", *security, "-t", timeout, "-r", "0", "-On", agent.address, *arguments]


def run(*arguments, **options):
    return subprocess.run(command(*arguments, **options), capture_output=True, text=True,
                          timeout=20)


def run_community(tool, agent, *arguments, version="2c", community="e2e-read"):
    """One run of a tool over SNMPv1 or SNMPv2c; numeric output, one try."""
    return subprocess.run(
        [tool, f"-v{version}", "-c", community, "-t", "1", "-r", "0", "-On", agent.address,
         *arguments],
        capture_output=True, text=True, timeout=20,
    )


def oids(output):
    """The OIDs of the bindings printed, without the end-of-view line that ends a walk."""
    return [line.split(" = ")[0] for line in output.splitlines()
            if " = " in line and "No more variables" not in line]


def instance_count(agent):
    """How many instances one bulk walk of the agent's whole tree finds."""
    result = run_community("snmpbulkwalk", agent, "-Cr50", ".1")
    assert result.returncode == 0, result.stderr
    return len(oids(result.stdout))

"""The net-snmp command-line tools as SNMPv3 clients."""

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


def oids(output):
    """The OIDs of the bindings printed, without the end-of-view line that ends a walk."""
    return [line.split(" = ")[0] for line in output.splitlines()
            if " = " in line and "No more variables" not in line]

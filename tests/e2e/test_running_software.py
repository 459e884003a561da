"""hrSWRunTable and hrSWRunPerfTable against `ps`, with the agent in a PID namespace of its own,
and the parameters of a process the agent shares the host with."""

import json
import os
import shutil
import signal
import subprocess

from conftest import Agent, free_udp_port, instances_served, write_config
from net_snmp import run_community
from test_host_resources import eventually, needs_root

HR = "1.3.6.1.2.1.25"
RUNNING_SOFTWARE = {
    "runningSoftware.enabled": "yes",
    "runningSoftware.refreshIntervalMillis": "300",
    "runningSoftware.includeParameters": "yes",
}
# hrSWRunStatus by the state letter `ps` shows first.
STATUS = {"R": 1, "I": 2, "W": 2, "Z": 4, "X": 4}


def namespace_pid(unshare_pid):
    """The host pid of unshare's child, the agent, which is pid 1 in the namespace."""
    children = eventually(lambda: open(
        f"/proc/{unshare_pid}/task/{unshare_pid}/children").read().split())
    return int(children[0])


def in_namespace(pid, *command, **options):
    return subprocess.run(["nsenter", "-t", str(pid), "-p", "-m", "--", *command],
                          capture_output=True, text=True, **options)


def ps(pid):
    """{pid: (comm, args, stat, rss)} of `ps` run in the namespace."""
    out = in_namespace(pid, "ps", "-eo", "pid=,comm=,stat=,rss=,args=", check=True).stdout
    processes = {}
    for line in out.splitlines():
        number, comm, stat, rss, *args = line.split(None, 4)
        processes[int(number)] = (comm, args[0] if args else "", stat, int(rss))
    return processes


# Prints {pid: [executable, parameters]} of the pids given, as the kernel shows them: the target
# of /proc/<pid>/exe and the arguments after the program in /proc/<pid>/cmdline.
KERNEL_VIEW = r"""
import json, os, sys
view = {}
for pid in sys.argv[1:]:
    try:
        exe = os.readlink(f"/proc/{pid}/exe")
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().split(b"\0")[:-1]
    except OSError:
        continue
    view[pid] = [exe, b" ".join(arguments[1:]).decode()]
print(json.dumps(view))
"""


def kernel_view(pid, processes):
    """{pid: (executable, parameters)} of `processes` in the namespace of `pid`."""
    out = in_namespace(pid, "python3", "-c", KERNEL_VIEW, *map(str, processes), check=True).stdout
    return {int(number): tuple(view) for number, view in json.loads(out).items()}


def walk(agent, subtree):
    """{oid suffix below `subtree`: value text} of an snmpbulkwalk."""
    result = run_community("snmpbulkwalk", agent, "-Oe", f".{subtree}")
    assert result.returncode == 0, result.stderr
    values = {}
    for line in result.stdout.splitlines():
        oid, _, value = line.partition(" = ")
        if oid.startswith(f".{subtree}.") and not value.startswith("No more variables"):
            values[oid[len(subtree) + 2:]] = value.split(": ", 1)[-1].strip().strip('"')
    return values


# The hrSWRunTable columns and, as 101 and 102, the hrSWRunPerfTable columns.
COLUMNS = {1, 2, 3, 4, 5, 6, 7, 101, 102}


def served(agent):
    """{pid: {column: value}} of hrSWRunTable and, under 100 + column, hrSWRunPerfTable."""
    rows = {}
    for base, entry in ((0, f"{HR}.4.2.1"), (100, f"{HR}.5.1.1")):
        for suffix, value in walk(agent, entry).items():
            column, row = suffix.split(".")
            rows.setdefault(int(row), {})[base + int(column)] = value
    return rows


@needs_root
def test_running_software_agrees_with_ps(tmp_path):
    programs = {}
    for name in ("qv-sleeper", "qv-stopped", "qv-zombie", "qv-parent"):
        programs[name] = tmp_path / name
        shutil.copy("/bin/sleep", programs[name])
    # A wrapper named like the program it becomes: it waits for a line on a FIFO, then execs
    # /bin/sleep under the same name.
    (tmp_path / "wrapper").mkdir()
    wrapper = tmp_path / "wrapper" / "sleep"
    go = tmp_path / "go"
    os.mkfifo(go)
    wrapper.write_text(f"#!/bin/sh\nread line < {go}\nexec /bin/sleep 1025\n")
    wrapper.chmod(0o755)
    config = write_config(tmp_path, free_udp_port(), properties=RUNNING_SOFTWARE)
    agent = Agent(config, prefix=("unshare", "--pid", "--fork", "--kill-child", "--mount-proc"))
    workload = None
    try:
        pid = namespace_pid(agent.process.pid)
        # A sleeper with two arguments, one to stop, and a zombie whose parent never reaps it.
        script = (f"{programs['qv-sleeper']} 1000 0.5m & "
                  f"{programs['qv-stopped']} 1000 & "
                  f"sh -c '{programs['qv-zombie']} 0 & exec {programs['qv-parent']} 1000' & "
                  f"{wrapper} & wait")
        workload = subprocess.Popen(["nsenter", "-t", str(pid), "-p", "-m", "--", "sh", "-c",
                                     script])

        def started():
            host = ps(pid)
            return host if {v[0] for v in host.values()} >= {*programs, "sleep"} else None

        stopped = [p for p, v in eventually(started).items() if v[0] == "qv-stopped"][0]
        in_namespace(pid, "kill", "-STOP", str(stopped), check=True)

        def settled():
            host = ps(pid)
            if host[stopped][2][0] != "T":
                return None
            rows = served(agent)
            ours = [p for p, (comm, _, _, _) in host.items() if comm.startswith("qv-")]
            # Served whole by a refresh after the stop and the zombie's exit: the walks of the
            # columns may straddle a refresh that adds a row.
            if not all(COLUMNS <= rows.get(p, {}).keys() for p in ours):
                return None
            states = {host[p][0]: rows[p][7] for p in ours}
            if states.get("qv-stopped") != "3" or states.get("qv-zombie") != "4":
                return None
            return host, rows

        host, rows = eventually(settled)
        assert walk(agent, f"{HR}.4.1") == {"0": "1"}
        assert rows[1][6] == "2"  # the agent itself, pid 1, is the operating system
        ours = [number for number, (comm, _, _, _) in host.items() if comm.startswith("qv-")]
        kernel = kernel_view(pid, ours)
        for number in ours:
            comm, args, stat, rss = host[number]
            row = rows[number]
            assert row[1] == str(number)
            assert row[2] == comm
            if stat[0] != "Z":
                # The path is the program; the parameters are the arguments after it.
                executable, parameters = kernel[number]
                assert executable == str(programs[comm])
                assert (row[4], row[5]) == (executable, parameters[:128]), comm
            assert row[6] == "4"
            assert int(row[7]) == STATUS.get(stat[0], 3), (comm, stat)
            assert int(row[102].split()[0]) == rss, comm
        assert rows[stopped][7] == "3"
        assert rows[[p for p, v in host.items() if v[0] == "qv-zombie"][0]][7] == "4"
        # Every process ps saw is served, but ps itself, the nsenter that ran it and the agent's
        # own getconf, which each refresh runs and reaps before it reads the process table.
        missing = {p for p, (comm, _, _, _) in host.items()
                   if p not in rows and comm not in ("ps", "nsenter", "getconf")}
        assert not missing

        # The wrapper execs /bin/sleep under the same name and start time: its path and
        # parameters follow, as the kernel shows them before and after.
        execed = [p for p, v in host.items() if v[0] == "sleep"][0]

        def program(number):
            row = served(agent).get(number, {})
            return row.get(4), row.get(5)

        before = kernel_view(pid, [execed])[execed]
        assert before[1] == str(wrapper)
        assert eventually(lambda: program(execed) == before), program(execed)
        with open(go, "w") as fifo:
            fifo.write("go\n")
        after = eventually(lambda: (lambda view: view if view[1] == "1025" else None)(
            kernel_view(pid, [execed]).get(execed)))
        assert os.path.basename(after[0]) == "sleep" and after[0] != before[0]
        assert eventually(lambda: program(execed) == after), program(execed)

        # A process that exits vanishes at a later refresh.
        sleeper = [p for p, v in host.items() if v[0] == "qv-sleeper"][0]
        in_namespace(pid, "kill", str(sleeper), check=True)
        assert eventually(lambda: sleeper not in served(agent))
    finally:
        # The agent is pid 1 of the namespace: its end ends every process in it.
        agent.close()
        if workload is not None:
            workload.wait(timeout=10)


def test_a_long_program_name_does_not_hide_the_parameters(start_agent):
    agent = start_agent(properties=RUNNING_SOFTWARE)
    # argv[0] alone is longer than a page: the arguments come after it in the command line.
    shell = subprocess.Popen(["x" * 5000, "-c", "sleep 60"], executable="/bin/sh")
    try:
        oid = f"{HR}.4.2.1.5.{shell.pid}"

        def parameters():
            result = run_community("snmpget", agent, "-Oqv", oid)
            return result.stdout.strip().strip('"') if result.returncode == 0 else None

        assert eventually(lambda: parameters() == "-c sleep 60"), parameters()
    finally:
        shell.kill()
        shell.wait(timeout=10)


@needs_root
def test_over_the_managed_instance_limit_the_process_table_is_cut_and_follows_the_host(tmp_path):
    # Room beside everything else the agent serves for hrSWOSIndex and twenty processes of nine
    # instances each (hrSWRunTable and hrSWRunPerfTable); sixty processes of the test's own come.
    limit = instances_served(tmp_path / "without") + 1 + 9 * 20
    crowd = tmp_path / "qv-crowd"
    shutil.copy("/bin/sleep", crowd)
    config = write_config(tmp_path, free_udp_port(),
                          properties={**RUNNING_SOFTWARE, "maxManagedInstances": str(limit)})
    agent = Agent(config, prefix=("unshare", "--pid", "--fork", "--kill-child", "--mount-proc"))
    workload = None
    try:
        pid = namespace_pid(agent.process.pid)
        workload = subprocess.Popen(["nsenter", "-t", str(pid), "-p", "-m", "--", "sh", "-c",
                                     f"for i in $(seq 60); do {crowd} 1000 & done; wait"])

        def ours():
            return {p for p, v in ps(pid).items() if v[0] == "qv-crowd"}

        def run_rows():
            return {p for p, row in served(agent).items() if 1 in row}

        def served_of_ours():
            """The test's processes hrSWRunTable serves once all sixty run, if some but not all."""
            host = ours()
            kept = run_rows() & host
            return len(host) == 60 and 0 < len(kept) < len(host) and kept

        # The lowest process ids are served: the agent's own and some of the test's.
        kept = eventually(served_of_ours)
        assert kept, "hrSWRunTable is not served cut to some of the test's processes"
        # A served process that exits leaves the table at a later refresh; the next takes its place.
        leaving = min(kept)
        in_namespace(pid, "kill", str(leaving), check=True)

        def followed():
            rows = run_rows()
            return leaving not in rows and rows & ours()

        assert eventually(followed)
        agent.stop(signal.SIGKILL)
        assert (f"provider host-resources-running-software is over the managed instance limit "
                f"{limit}: table HOST-RESOURCES-MIB::hrSWRunTable is served cut" in agent.output())
    finally:
        # The agent is pid 1 of the namespace: its end ends every process in it.
        agent.close()
        if workload is not None:
            workload.wait(timeout=10)

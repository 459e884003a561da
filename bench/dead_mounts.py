#!/usr/bin/python3
"""Runs a command in a private mount namespace that holds N FUSE mounts whose server never
answers (statvfs on them blocks until the server goes) and M tmpfs mounts. The servers are this
script's own descriptors of /dev/fuse, never read; they close, and the blocked calls end, when the
command has ended. Needs root.

usage: bench/dead_mounts.py [--dead N] [--tmpfs M] -- COMMAND [ARG...]
e.g.   bench/dead_mounts.py --dead 20 --tmpfs 180 -- \\
           bench/refresh_cost.py build/release/agent/app/quarvel-snmp-agent storage
       bench/dead_mounts.py --dead 60 -- \\
           bench/start_time.py build/release/agent/app/quarvel-snmp-agent"""

import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

LIBC = ctypes.CDLL(None, use_errno=True)
MNT_DETACH = 2


def mount(source, target, kind, options):
    if LIBC.mount(source.encode(), target.encode(), kind.encode(), 0, options.encode()) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, f"mount {kind} at {target}: {os.strerror(errno)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dead", type=int, default=0)
    parser.add_argument("--tmpfs", type=int, default=0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    if os.environ.get("QUARVEL_DEAD_MOUNTS_NS") != "1":
        # Again, in a mount namespace of its own that nothing propagates out of.
        os.environ["QUARVEL_DEAD_MOUNTS_NS"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                              *sys.argv])
    base = tempfile.mkdtemp(prefix="quarvel-mounts-")
    servers = []
    try:
        for i in range(args.tmpfs):
            path = os.path.join(base, f"tmpfs{i}")
            os.mkdir(path)
            mount("tmpfs", path, "tmpfs", "size=1m")
        for i in range(args.dead):
            path = os.path.join(base, f"dead{i}")
            os.mkdir(path)
            servers.append(os.open("/dev/fuse", os.O_RDWR))
            mount("deadfuse", path, "fuse",
                  f"fd={servers[-1]},rootmode=40000,user_id=0,group_id=0")
        return subprocess.run(command).returncode
    finally:
        for server in servers:
            os.close(server)
        for name in os.listdir(base):
            LIBC.umount2(os.path.join(base, name).encode(), MNT_DETACH)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

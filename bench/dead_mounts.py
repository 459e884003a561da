#!/usr/bin/python3
"""Runs a command in a private mount namespace that holds FUSE mounts whose server never answers
(statvfs on them blocks until the server goes), FUSE mounts whose server answers statfs late,
and tmpfs mounts. The servers are this script's own descriptors of /dev/fuse: the dead ones are
never read, and the slow ones are read by threads of this process that answer each statfs after
a delay, each request on a thread of its own. They close, and the blocked calls end, when the
command has ended. Needs root.

The mount table lists mounts in the order they are made: --order names the kinds in that order
(tmpfs first by default; `--order dead,slow,tmpfs` puts the tmpfs behind the FUSE mounts).

usage: bench/dead_mounts.py [--dead N] [--slow N --slow-ms MS] [--tmpfs M] [--order KINDS]
           -- COMMAND [ARG...]
e.g.   bench/dead_mounts.py --dead 20 --tmpfs 180 -- \\
           bench/refresh_cost.py build/release/agent/app/quarvel-snmp-agent storage
       bench/dead_mounts.py --dead 60 -- \\
           bench/start_time.py build/release/agent/app/quarvel-snmp-agent
       bench/dead_mounts.py --slow 40 --slow-ms 35 --tmpfs 1 --order slow,tmpfs -- COMMAND

A script that makes mounts while its command runs (bench/mount_sizing.py) enters the namespace
with `enter_private_namespace()` and makes them with a `Mounts`, which can also make many dead
mounts appear in one mount-table change."""

import argparse
import ctypes
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

LIBC = ctypes.CDLL(None, use_errno=True)
MNT_DETACH = 2
CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
# open_tree and move_mount, the same numbers on x86_64 and arm64, and their flags.
SYS_OPEN_TREE, SYS_MOVE_MOUNT = 428, 429
AT_FDCWD, AT_RECURSIVE, OPEN_TREE_CLONE, MOVE_MOUNT_F_EMPTY_PATH = -100, 0x8000, 1, 4
KINDS = ("tmpfs", "dead", "slow")

# The FUSE protocol (linux/fuse.h): every request starts with fuse_in_header, every answer with
# fuse_out_header.
IN_HEADER = struct.Struct("=IIQQIIIHH")
OUT_HEADER = struct.Struct("=IiQ")
FUSE_FORGET, FUSE_GETATTR, FUSE_STATFS, FUSE_INIT = 2, 3, 17, 26
FUSE_INTERRUPT, FUSE_BATCH_FORGET = 36, 42
# Requests the kernel expects no answer to.
UNANSWERED = {FUSE_FORGET, FUSE_INTERRUPT, FUSE_BATCH_FORGET}
ENOSYS = 38
# fuse_init_out at protocol 7.38: major, minor, max_readahead, flags, max_background,
# congestion_threshold, max_write, time_gran, max_pages, map_alignment, flags2, unused[7].
INIT_OUT = struct.Struct("=IIIIHHIIHHI28x")
# fuse_kstatfs: blocks, bfree, bavail, files, ffree, bsize, namelen, frsize, padding, spare[6].
STATFS_OUT = struct.Struct("=QQQQQIII28x")
# fuse_attr_out: attr_valid, attr_valid_nsec, dummy, then fuse_attr: ino, size, blocks, atime,
# mtime, ctime, their nanoseconds, mode, nlink, uid, gid, rdev, blksize, flags.
ATTR_OUT = struct.Struct("=QII6Q3I7I")
S_IFDIR = 0o040000
READ_BUFFER = 1 << 17


def checked(result, what):
    if result < 0:
        errno = ctypes.get_errno()
        raise OSError(errno, f"{what}: {os.strerror(errno)}")
    return result


def mount(source, target, kind, options):
    checked(LIBC.mount(source.encode(), target.encode(), kind.encode(), 0, options.encode()),
            f"mount {kind} at {target}")


def fuse_mount(path, server=None):
    """A FUSE mount at `path` served by `server`, a descriptor of /dev/fuse opened here if not
    given; the server's descriptor, which nothing reads yet."""
    server = os.open("/dev/fuse", os.O_RDWR) if server is None else server
    mount("quarvelfuse", path, "fuse", f"fd={server},rootmode=40000,user_id=0,group_id=0")
    return server


class SlowServer:
    """Serves one FUSE mount: INIT and GETATTR at once, STATFS after `delay_ms`, anything else
    ENOSYS; every request on a thread of its own, so late answers overlap."""

    def __init__(self, server, delay_ms):
        self.server, self.delay = server, delay_ms / 1000
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                request = os.read(self.server, READ_BUFFER)
            except OSError:
                return  # unmounted, or the descriptor closed
            threading.Thread(target=self.answer, args=(request,), daemon=True).start()

    def answer(self, request):
        _, opcode, unique, *_ = IN_HEADER.unpack_from(request)
        body = request[IN_HEADER.size:]
        if opcode in UNANSWERED:
            return
        if opcode == FUSE_INIT:
            _, _, readahead, _ = struct.unpack_from("=IIII", body)
            self.reply(unique, INIT_OUT.pack(7, 38, readahead, 0, 12, 9, 4096, 1, 1, 0, 0))
        elif opcode == FUSE_STATFS:
            time.sleep(self.delay)
            self.reply(unique, STATFS_OUT.pack(1000, 500, 500, 100, 50, 4096, 255, 4096))
        elif opcode == FUSE_GETATTR:
            self.reply(unique, ATTR_OUT.pack(1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                             S_IFDIR | 0o755, 2, 0, 0, 0, 4096, 0))
        else:
            self.reply(unique, b"", -ENOSYS)

    def reply(self, unique, payload, error=0):
        try:
            os.write(self.server, OUT_HEADER.pack(OUT_HEADER.size + len(payload), error, unique)
                     + payload)
        except OSError:
            pass  # the request was interrupted, or the mount is gone


class Mounts:
    """Mounts in one temporary directory, made in the order asked for; `close` ends their
    servers and unmounts them."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="quarvel-mounts-")
        self.made = 0
        self.dead_servers, self.other_servers = [], []

    def add(self, kind, count, slow_ms=0):
        """Makes `count` more mounts of `kind`; their paths."""
        paths = []
        for _ in range(count):
            path = os.path.join(self.base, f"{kind}{self.made}")
            self.made += 1
            os.mkdir(path)
            if kind == "tmpfs":
                mount("tmpfs", path, "tmpfs", "size=1m")
            elif kind == "dead":
                self.dead_servers.append(fuse_mount(path))
            else:
                self.other_servers.append(fuse_mount(path))
                SlowServer(self.other_servers[-1], slow_ms)
            paths.append(path)
        return paths

    def add_dead_at_once(self, count):
        """Makes `count` dead mounts appear in the mount table in one call: a child process
        mounts them on a tmpfs in a mount namespace of its own and hands this process a copy of
        that tree, which is moved into place. The path of the tmpfs they are on."""
        servers = [os.open("/dev/fuse", os.O_RDWR) for _ in range(count)]
        self.dead_servers += servers
        path = os.path.join(self.base, f"wave{self.made}")
        self.made += 1
        os.mkdir(path)
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
        child = os.fork()
        if child == 0:
            try:
                checked(LIBC.unshare(CLONE_NEWNS), "unshare")
                checked(LIBC.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "private /")
                mount("tmpfs", path, "tmpfs", "size=1m")
                for i, server in enumerate(servers):
                    os.mkdir(os.path.join(path, str(i)))
                    fuse_mount(os.path.join(path, str(i)), server)
                tree = checked(LIBC.syscall(SYS_OPEN_TREE, AT_FDCWD, path.encode(),
                                            OPEN_TREE_CLONE | AT_RECURSIVE | os.O_CLOEXEC),
                               "open_tree")
                socket.send_fds(theirs, [b"tree"], [tree])
            finally:
                os._exit(0)
        try:
            _, (tree,), _, _ = socket.recv_fds(ours, 16, 1)
        finally:
            os.waitpid(child, 0)
            ours.close()
            theirs.close()
        checked(LIBC.syscall(SYS_MOVE_MOUNT, tree, b"", AT_FDCWD, path.encode(),
                             MOVE_MOUNT_F_EMPTY_PATH), "move_mount")
        os.close(tree)
        return path

    def end_dead_servers(self):
        """Closes the dead mounts' servers: the calls blocked on them fail at once, and so does
        every later call. The mounts stay."""
        for server in self.dead_servers:
            os.close(server)
        self.dead_servers = []

    def close(self):
        self.end_dead_servers()
        for name in os.listdir(self.base):
            LIBC.umount2(os.path.join(self.base, name).encode(), MNT_DETACH)
        for server in self.other_servers:
            os.close(server)
        shutil.rmtree(self.base, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def enter_private_namespace():
    """Runs this script again, as it was called, in a mount namespace of its own that nothing
    propagates out of, unless it runs in one already."""
    if os.environ.get("QUARVEL_DEAD_MOUNTS_NS") != "1":
        os.environ["QUARVEL_DEAD_MOUNTS_NS"] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable,
                              *sys.argv])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dead", type=int, default=0)
    parser.add_argument("--slow", type=int, default=0)
    parser.add_argument("--slow-ms", type=int, default=35)
    parser.add_argument("--tmpfs", type=int, default=0)
    parser.add_argument("--order", default=",".join(KINDS),
                        help="the kinds in mount-table order, comma-separated")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    order = args.order.split(",")
    if not command:
        parser.error("no command")
    if sorted(order) != sorted(set(order)) or not set(order) <= set(KINDS):
        parser.error(f"--order takes each of {', '.join(KINDS)} at most once")
    enter_private_namespace()
    counts = {"tmpfs": args.tmpfs, "dead": args.dead, "slow": args.slow}
    with Mounts() as mounts:
        for kind in order + [kind for kind in KINDS if kind not in order]:
            mounts.add(kind, counts[kind], args.slow_ms)
        return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())

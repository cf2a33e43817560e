"""What the deployment scripts and tests that run real daemons on loopback
share: the Debian tools they need, installed when missing, and free ports."""

import os
import random
import shutil
import socket
import subprocess
import sys


def skip(reason):
    """Ends the run as skipped (77, as ctest is told), with the reason."""
    print(f"SKIPPED: {reason}")
    sys.exit(77)


def ensure_tools(packages):
    """Makes sure each command of {command: Debian package} runs, installing
    the package as root when the command is missing; skips the run otherwise."""
    # Debian puts the daemons in /usr/sbin, which a user's PATH may lack.
    os.environ["PATH"] += os.pathsep + "/usr/sbin" + os.pathsep + "/sbin"
    missing = [package for command, package in packages.items() if not shutil.which(command)]
    if not missing:
        return
    if os.geteuid() != 0:
        skip(f"{' and '.join(missing)} missing; run: sudo apt-get install {' '.join(missing)}")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], env=env, check=False)
    if subprocess.run(["apt-get", "install", "-y", "-qq", *missing], env=env,
                      stdout=subprocess.DEVNULL).returncode != 0:
        skip(f"{' and '.join(missing)} could not be installed")


def free_port():
    """A loopback port that nothing listens on at the moment, from below the
    ephemeral range, where the kernel's own picks for other programs on the
    machine never land."""
    while True:
        port = random.randrange(20000, 30000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


def listening_addresses(pid, port, tables=("/proc/net/tcp", "/proc/net/tcp6")):
    """The local addresses (as /proc/net/tcp{,6} writes them) of the
    listening sockets that process `pid` itself holds on `port`."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[len("socket:["):-1])
    found = []
    for table in tables:
        with open(table) as lines:
            for line in lines.readlines()[1:]:
                fields = line.split()
                address, hex_port = fields[1].rsplit(":", 1)
                if fields[3] == "0A" and int(hex_port, 16) == port and fields[9] in inodes:
                    found.append(address)
    return found


def listens(pid, port):
    """Whether process `pid` itself holds the listening socket on `port`,
    so that an answer there is its answer and not another program's."""
    return bool(listening_addresses(pid, port, tables=("/proc/net/tcp",)))

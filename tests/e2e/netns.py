"""A network namespace joined to the host by a veth pair, for origins that are not
on loopback (the program never sends a loopback target through a proxy).

  Netns(directory)  makes namespace, link and a free /29 in 10.77.0.0/16:
    .host_ip      the host's end (10.77.x.1)
    .ip           the namespace's end (10.77.x.2); servers started with .popen bind it
    .blackhole_ip an address of the link that nobody owns (10.77.x.5): connection
                  attempts to it get no answer at all (no RST), they just stall
    .popen(argv)  starts a process inside the namespace; stopped by .close()
    .close()      stops those processes (by pid), deletes the link and the namespace

Names and the subnet are unique per process, and the subnet is picked under a lock
file so parallel workers and parallel sessions never share one.

  private_hosts(argv, hosts_file) prefixes argv so that it runs in a mount namespace
  of its own where hosts_file is /etc/hosts: names resolve without touching the
  machine's files.
"""

import fcntl
import ipaddress
import itertools
import os
import re
import subprocess
from pathlib import Path

from netutil import stop_process

POOL = ipaddress.ip_network("10.77.0.0/16")
LOCK = Path("/tmp/tiwo-e2e-netns.lock")
_made = itertools.count()


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def _used_subnets():
    used = set()
    for addr in re.findall(r"inet (10\.77\.\d+\.\d+)", _ip("-o", "-4", "addr", "show").stdout):
        used.add(ipaddress.ip_network(addr + "/29", strict=False))
    for route in re.findall(r"^(10\.77\.\d+\.\d+/\d+)", _ip("-4", "route", "show").stdout, re.M):
        used.add(ipaddress.ip_network(route, strict=False))
    return used


def private_hosts(argv, hosts_file):
    return ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"',
            str(hosts_file), *[str(a) for a in argv]]


class Netns:
    def __init__(self, directory):
        self.dir = Path(directory)
        # One process may hold several (a session's and a module's): the
        # names carry a count besides the process id.
        tag = f"{os.getpid() % 100000}x{next(_made)}"
        self.name = f"tiwo-e2e-{tag}"
        self.host_if, self.ns_if = f"twh{tag}", f"twn{tag}"
        self.procs = []
        with open(LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            used = _used_subnets()
            net = next(n for n in POOL.subnets(new_prefix=29)
                       if not any(n.overlaps(u) for u in used))
            hosts = list(net.hosts())
            self.host_ip, self.ip, self.blackhole_ip = (str(h) for h in (hosts[0], hosts[1], hosts[4]))
            self._setup(net)

    def _setup(self, net):
        try:
            _ip("netns", "add", self.name)
            _ip("link", "add", self.host_if, "type", "veth", "peer", "name", self.ns_if)
            _ip("link", "set", self.ns_if, "netns", self.name)
            _ip("addr", "add", f"{self.host_ip}/29", "dev", self.host_if)
            _ip("link", "set", self.host_if, "up")
            inside = ("netns", "exec", self.name, "ip")
            _ip(*inside, "addr", "add", f"{self.ip}/29", "dev", self.ns_if)
            _ip(*inside, "link", "set", self.ns_if, "up")
            _ip(*inside, "link", "set", "lo", "up")
            # A fixed neighbour entry, so frames to the unowned address leave at once
            # and are dropped on the other side, instead of failing address resolution.
            _ip("neigh", "replace", self.blackhole_ip, "lladdr", "02:00:00:00:77:03",
                "dev", self.host_if, "nud", "permanent")
        except subprocess.CalledProcessError as e:
            self.close()
            raise RuntimeError(f"network namespace setup failed: {e.stderr}") from e

    def popen(self, argv, **kw):
        """`ip netns exec` execs the command itself, so the pid is the server's."""
        proc = subprocess.Popen(["ip", "netns", "exec", self.name, *[str(a) for a in argv]],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kw)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in self.procs:
            stop_process(proc)
        self.procs = []
        _ip("link", "del", self.host_if, check=False)
        _ip("netns", "del", self.name, check=False)

"""Loopback ports for peers started by the tests."""

import socket
import time


def free_port(host="127.0.0.1"):
    """A port that was free a moment ago (a peer that binds it later may race)."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def refusing_socket(host="127.0.0.1"):
    """A socket bound to a port without listening: connections to it are refused,
    and nobody else can take the port while the socket lives."""
    s = socket.socket()
    s.bind((host, 0))
    return s


def wait_for_port(port, proc=None, host="127.0.0.1", timeout=15):
    """True once something accepts on the port; False if proc exits or time runs out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection((host, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False

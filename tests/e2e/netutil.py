"""Loopback ports for peers started by the tests."""

import socket
import subprocess
import time


def stop_process(proc, grace=10):
    """Ends a process the tests started: asks first, then kills it."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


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

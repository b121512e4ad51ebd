"""A TLS server over memory BIOs, for peers that choose exactly which bytes reach
the socket and when: the handshake, reading a request head, and sending what
the TLS object wrote."""

import ssl


def send_written(bio, conn):
    """Sends what the TLS object wrote into bio."""
    data = bio.read()
    if data:
        conn.sendall(data)


def read_head(tls, more):
    """Reads a request head from tls, calling more whenever it needs bytes."""
    request = b""
    while b"\r\n\r\n" not in request:
        try:
            request += tls.read(65536)
        except ssl.SSLWantReadError:
            more()


def accept(ctx, conn):
    """Runs the server handshake on conn; returns the TLS object, the BIO it
    writes into, and the function that sends what it wrote and takes in more."""
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = ctx.wrap_bio(inc, out, server_side=True)

    def receive():
        send_written(out, conn)
        data = conn.recv(65536)
        if not data:
            raise OSError("the client left")
        inc.write(data)

    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            receive()
    send_written(out, conn)
    return tls, out, receive

#!/usr/bin/env python3
"""A TLS server with one scripted misbehaviour, for the cases nginx cannot produce.

Each connection gets the behaviour named on the command line:

  close-notify-mid-body  reads a request head, answers "200 OK" with "Connection: close" and no
                         length, sends --bytes bytes of the body, then close_notify, then closes
  bare-close-mid-body    the same, but closes the TCP connection without close_notify
  reset-mid-body         the same, but drops the connection with a reset (RST)
  close-notify-in-counted-body, bare-close-in-counted-body
                         as the first two, but the head announces a "Content-Length" of twice
                         --bytes, so the end comes in the middle of a counted body
  stall-handshake        takes the ClientHello and never answers it
  trickle-handshake      completes the handshake, but sends each of its flights in 40 pieces
                         0.3 s apart (12 s a flight), each gap well inside a one-second time-out
  trickle-body           completes the handshake, reads a request head, then sends the one TLS
                         record of its answer (--bytes bytes, announced by length) in 40 pieces
                         0.3 s apart
  plain-http             no TLS at all: answers "400 Bad Request" in clear text to what comes

The body is "0123456789" repeated and cut to --bytes. Connections are served side by side, as
many as come. One line per event goes to standard output, e.g. "request GET /a HTTP/1.1" and
"end close_notify", so a test can tell what the peer saw. Started by
tests/support/ScriptedTlsPeer.h on a loopback port; it runs until it is sent SIGTERM.
"""
import argparse
import fcntl
import socket
import ssl
import struct
import sys
import termios
import threading
import time

HEAD = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
PLAIN_ANSWER = (b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\n"
                b"Content-Length: 12\r\nConnection: close\r\n\r\nnot for TLS\n")
HEAD_LIMIT = 64 * 1024
TIMEOUT_SECONDS = 30
TRICKLE_PIECES = 40
TRICKLE_PAUSE_SECONDS = 0.3

_print_lock = threading.Lock()


def report(text):
    with _print_lock:
        print(text, flush=True)


def body_bytes(count):
    return (b"0123456789" * (count // 10 + 1))[:count]


def read_head(connection):
    """The request head up to its empty line; what arrives after it is dropped."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk or len(data) > HEAD_LIMIT:
            raise ConnectionError("the client sent no whole request head")
        data += chunk
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def answer_mid_body(connection, count, announced=None):
    report("request " + read_head(connection))
    head = HEAD if announced is None else HEAD.replace(
        b"\r\n\r\n", f"\r\nContent-Length: {announced}\r\n\r\n".encode())
    connection.sendall(head + body_bytes(count))
    report(f"sent {count} body bytes")


def end_of_stream(connection):
    """A FIN, then what the client still sends is read until it closes: closing with unread
    bytes would turn the close into a reset. SSLSocket.shutdown() forgets the TLS state first,
    so nothing here sends a TLS alert."""
    connection.shutdown(socket.SHUT_WR)
    try:
        while connection.recv(16384):
            pass
    except OSError:
        pass
    connection.close()


def close_notify_mid_body(raw, context, count, announced=None):
    connection = context.wrap_socket(raw, server_side=True)
    answer_mid_body(connection, count, announced)
    # On a non-blocking socket unwrap() sends close_notify and gives up at once instead of
    # waiting for the client's.
    connection.settimeout(0)
    try:
        connection.unwrap()
    except ssl.SSLWantReadError:
        pass
    report("end close_notify")
    connection.settimeout(TIMEOUT_SECONDS)
    end_of_stream(connection)


def bare_close_mid_body(raw, context, count, announced=None):
    connection = context.wrap_socket(raw, server_side=True)
    answer_mid_body(connection, count, announced)
    report("end bare close")
    end_of_stream(connection)


def await_acknowledged(connection):
    """Waits (boundedly) until the client has acknowledged every byte sent: a reset throws away
    what is still queued, so without this the body might never leave."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        queued = struct.unpack("i", fcntl.ioctl(connection.fileno(), termios.TIOCOUTQ,
                                                b"\0\0\0\0"))[0]
        if queued == 0:
            return
        time.sleep(0.001)


def reset_mid_body(raw, context, count):
    connection = context.wrap_socket(raw, server_side=True)
    answer_mid_body(connection, count)
    await_acknowledged(connection)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    report("end reset")
    connection.close()


def stall_handshake(raw, _context, _count):
    hello = raw.recv(16384)
    report(f"handshake stalled after {len(hello)} bytes")
    # Holds the connection, unanswered, until the client gives up (or the peer is stopped).
    raw.settimeout(None)
    while raw.recv(16384):
        pass
    report("end client closed")
    raw.close()


def trickle(raw, data):
    """Sends data in TRICKLE_PIECES pieces (fewer when it is shorter), a pause before each."""
    size = max(1, -(-len(data) // TRICKLE_PIECES))
    for start in range(0, len(data), size):
        time.sleep(TRICKLE_PAUSE_SECONDS)
        raw.sendall(data[start:start + size])
    return len(data)


def trickle_handshake(raw, context, _count):
    # Memory BIOs put the handshake's bytes in our hands, so they can go out in pieces.
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    connection = context.wrap_bio(incoming, outgoing, server_side=True)
    trickled = 0
    while True:
        try:
            connection.do_handshake()
            break
        except ssl.SSLWantReadError:
            trickled += trickle(raw, outgoing.read())
            received = raw.recv(16384)
            if not received:
                raise ConnectionError("the client closed in the handshake")
            incoming.write(received)
    # What follows the handshake (TLS 1.3's session tickets) is no longer the handshake's.
    raw.sendall(outgoing.read())
    report(f"trickled {trickled} bytes")
    while raw.recv(16384):
        pass
    report("end client closed")
    raw.close()


def pump_until(raw, connection, outgoing, step):
    """Runs step over memory BIOs until it no longer wants to read, sending what it wrote."""
    while True:
        try:
            return step()
        except ssl.SSLWantReadError:
            raw.sendall(outgoing.read())
            received = raw.recv(16384)
            if not received:
                raise ConnectionError("the client closed")
            connection[0].write(received)


def trickle_body(raw, context, count):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    connection = context.wrap_bio(incoming, outgoing, server_side=True)
    pump_until(raw, [incoming], outgoing, connection.do_handshake)
    raw.sendall(outgoing.read())
    head = b""
    while b"\r\n\r\n" not in head:
        head += pump_until(raw, [incoming], outgoing, lambda: connection.read(4096))
    report("request " + head.split(b"\r\n", 1)[0].decode("latin-1"))
    body = body_bytes(count)
    connection.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    report(f"trickled {trickle(raw, outgoing.read())} bytes")
    raw.close()


def plain_http(raw, _context, _count):
    first = raw.recv(16384)
    report(f"plain answer to {len(first)} bytes")
    raw.sendall(PLAIN_ANSWER)
    raw.shutdown(socket.SHUT_WR)
    report("end plain")
    raw.close()


BEHAVIOURS = {
    "close-notify-mid-body": close_notify_mid_body,
    "bare-close-mid-body": bare_close_mid_body,
    "close-notify-in-counted-body":
        lambda raw, context, count: close_notify_mid_body(raw, context, count, 2 * count),
    "bare-close-in-counted-body":
        lambda raw, context, count: bare_close_mid_body(raw, context, count, 2 * count),
    "reset-mid-body": reset_mid_body,
    "stall-handshake": stall_handshake,
    "trickle-handshake": trickle_handshake,
    "plain-http": plain_http,
    "trickle-body": trickle_body,
}


def serve_one(behaviour, raw, context, count):
    raw.settimeout(TIMEOUT_SECONDS)
    try:
        behaviour(raw, context, count)
    except (OSError, ssl.SSLError, ConnectionError) as error:
        report(f"failed {type(error).__name__}: {error}")
        raw.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--behaviour", choices=sorted(BEHAVIOURS), required=True)
    parser.add_argument("--cert", required=True, help="PEM certificate (and chain)")
    parser.add_argument("--key", required=True, help="PEM private key")
    parser.add_argument("--bytes", type=int, default=1000, help="body bytes sent before the end")
    arguments = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    behaviour = BEHAVIOURS[arguments.behaviour]

    listener = socket.create_server(("127.0.0.1", arguments.port))
    report(f"listening {arguments.behaviour}")
    while True:
        raw, _ = listener.accept()
        report("accepted")
        threading.Thread(target=serve_one, args=(behaviour, raw, context, arguments.bytes),
                         daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)

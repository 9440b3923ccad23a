#!/usr/bin/env python3
"""An HTTP/1.1 server that answers each request with what it received.

For any method the body is the request line, its header lines and, after an empty line, its
body; "/status/N" answers with status N instead of 200. Connections are kept alive. Started
by tests/support/EchoHttpServer.h on a loopback port; it runs until it is sent SIGTERM.
"""
import argparse
import http.server
import socketserver


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        head = self.requestline + "\n" + "".join(f"{k}: {v}\n" for k, v in self.headers.items())
        echo = head.encode("latin-1") + b"\n" + body
        status = 200
        if self.path.startswith("/status/"):
            status = int(self.path.split("/")[2])
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(echo)))
        self.end_headers()
        self.wfile.write(echo)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = answer

    def log_message(self, format, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    arguments = parser.parse_args()
    Server(("127.0.0.1", arguments.port), EchoHandler).serve_forever()


if __name__ == "__main__":
    main()

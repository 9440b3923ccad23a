#!/usr/bin/env python3
"""An HTTP/1.0 file server whose bodies end where the connection closes.

Answers GET for the files below --root with "200 OK" and no Content-Length, then closes the
connection, so a client must read the body until the end of the stream. Started by
tests/support/PythonHttpServer.h on a loopback port; it runs until it is sent SIGTERM.
"""
import argparse
import http.server
import os
import shutil


class CloseDelimitedHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        path = os.path.join(self.server.root, self.path.split("?", 1)[0].lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(path, "rb") as body:
            shutil.copyfileobj(body, self.wfile, 256 * 1024)

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    arguments = parser.parse_args()
    server = http.server.HTTPServer(("127.0.0.1", arguments.port), CloseDelimitedHandler)
    server.root = arguments.root
    server.serve_forever()


if __name__ == "__main__":
    main()

"""A small HTTPS file server on loopback for tests, with two misbehaving paths.

    python3 https_server.py ROOT CERT KEY PORT_FILE

Serves the files under ROOT. A path beginning /stall/ is accepted and never
answered (until the client gives up); a path beginning /truncated/ serves the
rest of the path from ROOT, announcing its full length but closing the
connection after half of it; a path beginning /trickle/ serves the rest of the
path from ROOT at two bytes a second, until the client gives up. The chosen
port is written to PORT_FILE.
"""

import http.server
import os
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):  # noqa: N802 (the handler's own name)
        if self.path.startswith("/stall/"):
            # Hold the connection open without a byte of answer.
            self.server.stop.wait(120)
            self.close_connection = True
            return
        if self.path.startswith("/truncated/"):
            data = self.announce(self.path[len("/truncated/"):])
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith("/trickle/"):
            data = self.announce(self.path[len("/trickle/"):])
            self.close_connection = True
            try:
                for i in range(len(data)):
                    if self.server.stop.wait(0.5):
                        return
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
            except OSError:
                pass  # the client gave up
            return
        super().do_GET()

    def announce(self, name):
        """Answers 200 with the whole length of the file NAME; returns its bytes."""
        path = os.path.join(self.server.root, os.path.normpath("/" + name).lstrip("/"))
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        return data

    def translate_path(self, path):
        return os.path.join(self.server.root, os.path.normpath("/" + path.split("?", 1)[0]).lstrip("/"))

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        sys.stderr.write("%s %s\n" % (self.log_date_time_string(), format % args))


def main():
    root, cert, key, port_file = sys.argv[1:5]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    server.stop = threading.Event()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    try:
        server.serve_forever()
    finally:
        server.stop.set()


if __name__ == "__main__":
    main()

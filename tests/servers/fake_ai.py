"""A stand-in for the remote AI services on loopback HTTPS: the Pelk
judgement service and the Anthropic and OpenAI APIs.

Answers come from a script the test writes: DIR/queue.json holds a list of
answers, the first of which is taken (and removed) by each request. An answer:

  {"status": 200, "headers": {"Content-Type": "..."}, "body": "text"}
  {"status": 200, "chunks": ["a", "b"], "interval": 0.05}   # a streamed body
  {"status": 200, "chunks": ["a"], "hold": true}            # then never ends
  {"status": 200, "delay": 30}                              # silent that long first

With no answer queued the server answers 500. Every request is appended to
DIR/requests.jsonl as {"method","path","headers","body"}.

    python3 fake_ai.py DIR PORT CERT KEY
"""

import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR, PORT, CERT, KEY = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
LOCK = threading.Lock()
STOP = threading.Event()


def next_answer():
    path = os.path.join(DIR, "queue.json")
    with LOCK:
        try:
            with open(path) as f:
                queue = json.load(f)
        except (OSError, ValueError):
            queue = []
        if not queue:
            return {"status": 500, "body": "no answer queued"}
        answer = queue.pop(0)
        with open(path + ".tmp", "w") as f:
            json.dump(queue, f)
        os.replace(path + ".tmp", path)
        return answer


def record(handler, body):
    entry = {
        "method": handler.command,
        "path": handler.path,
        "headers": {k.lower(): v for k, v in handler.headers.items()},
        "body": body.decode("utf-8", "replace"),
    }
    with LOCK, open(os.path.join(DIR, "requests.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record(self, body)
        answer = next_answer()
        if answer.get("delay"):
            # Nothing at all comes back for a while; the server's exit ends it.
            STOP.wait(answer["delay"])
        self.send_response(answer.get("status", 200))
        for name, value in answer.get("headers", {}).items():
            self.send_header(name, value)
        if "chunks" in answer:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for chunk in answer["chunks"]:
                data = chunk.encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                self.wfile.flush()
                time.sleep(answer.get("interval", 0))
            if answer.get("hold"):
                # The client has to give up by itself; the server's exit ends it.
                STOP.wait()
                return
            self.wfile.write(b"0\r\n\r\n")
        else:
            data = answer.get("body", "").encode()
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    try:
        server.serve_forever()
    finally:
        STOP.set()


if __name__ == "__main__":
    main()

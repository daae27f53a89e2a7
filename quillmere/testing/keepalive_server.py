"""A minimal HTTP/1.1 server on 127.0.0.1 that keeps connections open, for
the test that the push's client reuses one connection. It takes any request,
answers 201 with an ETag, and answers GET /connections with how many
connections it has accepted. Prints its port on the first line; ends when
its standard input closes."""
import http.server
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    connections = 0

    def setup(self):
        super().setup()
        Handler.connections += 1

    def log_message(self, *args):
        pass

    def answer(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = str(Handler.connections).encode() if self.path == "/connections" else b""
        self.send_response(200 if body else 201)
        self.send_header("ETag", '"1"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_PUT = do_PROPFIND = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
sys.stdout.write("%d\n" % server.server_address[1])
sys.stdout.flush()
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()

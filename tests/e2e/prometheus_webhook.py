"""A webhook receiver for Alertmanager: every notification it is sent, one
line of compact JSON each, appended to a file. Listens on a free port of
127.0.0.1, which it writes to PORT_FILE once it listens.
  prometheus_webhook.py LOG PORT_FILE"""
import http.server
import json
import os
import sys

log_path, port_path = sys.argv[1], sys.argv[2]


class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        try:
            line = json.dumps(json.loads(body), separators=(",", ":"), sort_keys=True)
        except ValueError:
            self.send_response(400)
            self.end_headers()
            return
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(line + "\n")
        self.send_response(200)
        self.end_headers()

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Receiver)
with open(port_path + ".part", "w", encoding="utf-8") as port_file:
    port_file.write(f"{server.server_address[1]}\n")
# Whole or not at all, for the test that waits for it.
os.replace(port_path + ".part", port_path)
server.serve_forever()

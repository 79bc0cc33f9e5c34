#!/usr/bin/env python3
"""A scriptable update server for the tests, on loopback only.

Serves HTTPS (with a certificate from a CA it creates in --certs) and plain
HTTP on two free ports and writes "READY <https-port> <http-port>" to --ready-file;
ends when --stop-file appears. What each
path answers is read from --routes (JSON, re-read on every request):

  {"/path": {"body": "text" | "body_file": "file", "status": 200,
             "redirect": "/other", "gzip": true, "range": "ignore",
             "truncate": 800, "cut_at": 500, "stall_at": 500, "endless": true,
             "drip": 0.05, "delay": 0.5},
   "/prefix/": {"dir": "/a/folder"}}

A path without its own route is served from the "dir" of the longest route
ending in "/" that it starts with (percent-decoded, never above that folder).

"truncate" sends that many bytes as the whole body; "cut_at" announces the
full length and closes the connection after that many bytes; "stall_at" sends
that many and then nothing for a minute; "endless" repeats the body without
announcing a length until the client goes away; "drip" announces the full
length and sends one byte every that many seconds. Every request is
appended to --log as one JSON line, and every plain HTTP connection to
--log followed by ".plain-connections" as one line.
"""
import argparse
import gzip
import json
import os
import ssl
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit


def make_certs(folder, name):
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "server.ext")
    if os.path.exists(crt):
        return crt, key

    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
        "-subj", "/CN=quorvel test CA", "-keyout", ca_key, "-out", ca_crt)
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-subj", "/CN=" + name, "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:%s\n" % name if name != "localhost" else "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-days", "2", "-extfile", ext, "-out", crt)
    return crt, key


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        cfg = self.server.cfg
        parts = urlsplit(self.path)
        entry = {
            "path": parts.path, "query": parts.query, "tls": self.server.tls,
            "range": self.headers.get("Range"), "cache_control": self.headers.get("Cache-Control"),
            "accept_encoding": self.headers.get("Accept-Encoding"),
        }
        with cfg["lock"], open(cfg["log"], "a") as f:
            f.write(json.dumps(entry) + "\n")
        try:
            with open(cfg["routes"]) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(parts.path)
        if route is None:
            route = self.from_folder(routes, parts.path)
        if route is None:
            return self.reply(404, b"not found")
        if route.get("delay"):
            time.sleep(route["delay"])
        if "redirect" in route:
            self.send_response(route.get("status", 302))
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "body_file" in route:
            with open(os.path.join(cfg["root"], route["body_file"]), "rb") as f:
                body = f.read()
        elif "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        status = route.get("status", 200)
        headers = {}
        want = self.headers.get("Range")
        if status == 200 and want and route.get("range") != "ignore" and want.startswith("bytes="):
            start = int(want[len("bytes="):].split("-")[0])
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, len(body) - 1, len(body))
            body, status = body[start:], 206
        if route.get("gzip") and "gzip" in (self.headers.get("Accept-Encoding") or ""):
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        if "truncate" in route:
            body = body[: route["truncate"]]
        if route.get("endless"):
            return self.reply_endless(body or b"x")
        if "stall_at" in route:
            return self.reply_stalled(body, route["stall_at"])
        if "drip" in route:
            return self.reply_dripping(status, body, headers, route["drip"])
        self.reply(status, body, headers, route.get("cut_at"))

    @staticmethod
    def from_folder(routes, path):
        prefixes = [p for p in routes if p.endswith("/") and "dir" in routes[p] and path.startswith(p)]
        if not prefixes:
            return None
        prefix = max(prefixes, key=len)
        folder = os.path.realpath(routes[prefix]["dir"])
        wanted = os.path.realpath(os.path.join(folder, unquote(path[len(prefix):])))
        if not wanted.startswith(folder + os.sep) or not os.path.isfile(wanted):
            return None
        return {"file": wanted}

    def reply(self, status, body, headers=None, cut_at=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if cut_at is not None:
            self.wfile.write(body[:cut_at])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)


    def reply_endless(self, block):
        self.send_response(200)
        self.end_headers()
        block = block * (65536 // len(block) + 1)
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass

    def reply_dripping(self, status, body, headers, pause):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(pause)
        except OSError:
            pass
        self.close_connection = True

    def reply_stalled(self, body, stall_at):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:stall_at])
        self.wfile.flush()
        time.sleep(60)
        self.close_connection = True


class Server(ThreadingHTTPServer):
    def process_request(self, request, client_address):
        # Every plain connection is noted, so that tests can tell that none was opened.
        if not self.tls:
            with self.cfg["lock"], open(self.cfg["log"] + ".plain-connections", "a") as f:
                f.write("%s:%d\n" % client_address)
        super().process_request(request, client_address)


def serve(tls_context, cfg):
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.cfg = cfg
    server.tls = tls_context is not None
    if tls_context is not None:
        server.socket = tls_context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--certs", required=True)
    ap.add_argument("--ready-file", required=True)
    ap.add_argument("--stop-file", required=True)
    ap.add_argument("--cert-name", default="localhost")
    args = ap.parse_args()
    # A test under Wine cannot end a process of the build machine: it leaves
    # this file instead.
    def watch_stop_file():
        # The test's folder going away (with the file in it) means the same.
        folder = os.path.dirname(args.stop_file)
        while os.path.isdir(folder) and not os.path.exists(args.stop_file):
            time.sleep(0.2)
        os._exit(0)
    threading.Thread(target=watch_stop_file, daemon=True).start()
    crt, key = make_certs(args.certs, args.cert_name)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    cfg = {"root": args.root, "routes": args.routes, "log": args.log, "lock": threading.Lock()}
    https_port = serve(ctx, cfg)
    http_port = serve(None, cfg)
    with open(args.ready_file + ".tmp", "w") as f:
        f.write("READY %d %d\n" % (https_port, http_port))
    os.replace(args.ready_file + ".tmp", args.ready_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()

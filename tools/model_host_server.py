#!/usr/bin/env python3
"""A local HTTPS model host for the download tests and benchmarks.

Serves the files under --root on 127.0.0.1 (port chosen by the system, written to --port-file)
with a certificate signed by a throw-away CA that it makes with openssl in --cert-dir
(ca.pem is the file a client must trust). Every request is logged as one JSON line in --log:
{"method", "path", "headers": [[name, value], ...]}.

How a path is answered comes from --rules, a JSON file read at every request:
    {"/some/path": {"once": [behaviour, ...], "always": behaviour}}
Each request to the path takes the first "once" behaviour (removing it from the file), else the
"always" one, else the plain behaviour: 200, or 206 for a satisfiable Range. A behaviour is an
object with any of:
    "range": false        ignore Range and answer 200 with the whole file
    "shift": n            answer a Range with a part that starts n bytes after the one asked for
    "total_star": true    write "*" as the total of Content-Range
    "status": code        answer only this status, with no body; for 416 "total": true adds
                          Content-Range: bytes */<size>
    "redirect": url       answer 302 to url; "{https}" / "{http}" expand to this server's origin
    "cut": offset         end the body once it reaches this file offset (a clean TLS close)
    "abort": true         with "cut": drop the connection without closing TLS
    "no_length": true     leave Content-Length out (the end of the body is the closed connection)
    "stall": seconds      wait this long before the headers, or with "stall_at": offset, before
                          sending the byte at that file offset
    "release": path       with "stall_at": wait until the file at this path exists (at most 60 s)
                          instead of "stall" seconds
    "chunk": bytes        size of each body write (default 256 KiB)
    "pace": seconds       wait this long before each body write after the first (a slow but
                          steady body)
    "chunked": true       send the body with Transfer-Encoding: chunked and no Content-Length;
                          with "cut", the body ends without its terminating chunk
    "drip": [n, seconds]  before the end of the headers, send n more header lines, one every
                          that many seconds
    "content_range": text answer 206 with this Content-Range value, whatever the Range asked
    "length": n           with "content_range": announce and send n bytes of the body
"""

import argparse
import http.server
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()


def make_certificates(cert_dir):
    os.makedirs(cert_dir, exist_ok=True)
    ca_key, ca_pem = os.path.join(cert_dir, "ca.key"), os.path.join(cert_dir, "ca.pem")
    key, csr, pem = (os.path.join(cert_dir, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(cert_dir, "server.ext")
    if os.path.exists(pem):
        return pem, key
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", *curve, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
        "-subj", "/CN=Parlivo Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key


def take_behaviour(rules_path, path):
    with LOCK:
        try:
            with open(rules_path) as f:
                rules = json.load(f)
        except (OSError, ValueError):
            return {}
        rule = rules.get(path)
        if not rule:
            return {}
        once = rule.get("once") or []
        if once:
            behaviour = once.pop(0)
            rule["once"] = once
            tmp = rules_path + ".tmp"
            with open(tmp, "w") as f:
                json.dump(rules, f)
            os.replace(tmp, rules_path)
            return behaviour
        return rule.get("always") or {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ParlivoTestHost/1"

    def log_message(self, fmt, *args):
        pass

    def log_request_headers(self):
        line = json.dumps({"method": self.command, "path": self.path,
                           "headers": [[k, v] for k, v in self.headers.items()]})
        with LOCK:
            with open(self.server.options.log, "a") as f:
                f.write(line + "\n")

    def answer(self, status, headers=(), body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.close_connection = True
        self.log_request_headers()
        options = self.server.options
        path = self.path.split("?", 1)[0]
        b = take_behaviour(options.rules, path)

        if "stall" in b and "stall_at" not in b:
            time.sleep(b["stall"])
        if "redirect" in b:
            origin = "127.0.0.1:%d" % self.server.server_address[1]
            target = b["redirect"].replace("{https}", "https://" + origin).replace("{http}", "http://" + origin)
            return self.answer(302, [("Location", target)])

        file_path = os.path.realpath(os.path.join(options.root, path.lstrip("/")))
        if not file_path.startswith(os.path.realpath(options.root) + os.sep) or not os.path.isfile(file_path):
            return self.answer(404, body=b"not found")
        size = os.path.getsize(file_path)

        if "status" in b:
            headers = [("Content-Range", "bytes */%d" % size)] if b.get("total") else []
            return self.answer(b["status"], headers)

        start, status, headers = 0, 200, [("Content-Type", "application/octet-stream")]
        wanted = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        if "content_range" in b:
            start = min(int(wanted.group(1)), size) if wanted else 0
            status = 206
            headers.append(("Content-Range", b["content_range"]))
        elif wanted and b.get("range", True):
            start = int(wanted.group(1))
            if start >= size:
                return self.answer(416, [("Content-Range", "bytes */%d" % size)])
            start = min(start + b.get("shift", 0), size - 1)
            status = 206
            total = "*" if b.get("total_star") else str(size)
            headers.append(("Content-Range", "bytes %d-%d/%s" % (start, size - 1, total)))

        end = min(b.get("cut", size), size)
        length = size - start
        if "length" in b:
            length = b["length"]
            end = min(end, start + length)
        chunked = b.get("chunked", False)

        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not b.get("no_length"):
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        if "drip" in b:
            count, every = b["drip"]
            for i in range(count):
                self.flush_headers()
                time.sleep(every)
                self.send_header("X-Drip-%d" % i, "x")
        self.end_headers()

        def send(piece):
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)

        chunk = b.get("chunk", 256 * 1024)
        stall_at = b.get("stall_at")
        try:
            with open(file_path, "rb") as f:
                f.seek(start)
                offset = start
                while offset < end:
                    if stall_at is not None and offset <= stall_at < offset + chunk:
                        if stall_at > offset:
                            send(f.read(stall_at - offset))
                            offset = stall_at
                        if "release" in b:
                            deadline = time.monotonic() + 60
                            while not os.path.exists(b["release"]) and time.monotonic() < deadline:
                                time.sleep(0.02)
                        else:
                            time.sleep(b.get("stall", 0))
                        stall_at = None
                        continue
                    piece = f.read(min(chunk, end - offset))
                    if not piece:
                        break
                    if "pace" in b and offset > start:
                        self.wfile.flush()
                        time.sleep(b["pace"])
                    send(piece)
                    offset += len(piece)
            if chunked and "cut" not in b:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            pass
        self.request.parlivo_abort = b.get("abort", False)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a slow client stalls no other.
        request.settimeout(30)
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            request.close()
            return
        super().finish_request(request, client_address)
        # Close TLS properly, so the end of a body without a length is seen as its end.
        if not getattr(request, "parlivo_abort", False):
            try:
                request.unwrap().close()
            except (ssl.SSLError, OSError, ValueError):
                pass

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--cert-dir", required=True)
    options = parser.parse_args()

    pem, key = make_certificates(options.cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)

    server = Server(("127.0.0.1", 0), Handler)
    server.options = options
    server.tls = context
    open(options.log, "a").close()
    tmp = options.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(tmp, options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A scriptable point-of-sale server for the tests of the sales-import channel.

It listens on 127.0.0.1 on a port the system picks, prints "PORT <n>" on its first output line, serves
the configured number of connections one after another and exits. Every limit is bounded: it gives up
waiting for a connection or for bytes after `timeout` seconds and ends after `lifetime` seconds in all.

Usage: fake_pos_server.py CONFIG.json LOG.txt

The configuration (JSON, every key optional):
  mode          "protocol" (default): speaks the channel's protocol, see below;
                "capture": logs every byte received until the client closes ("capture <hex>");
                "script": runs `script`, a list of raw steps.
  connections   connections to serve (default 1)
  timeout       seconds to wait for a connection or for bytes (default 10)
  lifetime      seconds before the server gives up altogether (default 60)
  encoding      code page of the texts (default "cp950", Big5)
  sales         list of [invoice, date, description, amount] texts sent for a login
  login         what a login (code 9) gets: "list" (default), "no_end" (no closing empty text),
                "unterminated" (the last text without its zero byte), or one of the common actions
  confirm       {invoice number: action} for confirmations (code 7); default_confirm for the others
                ("accept" unless set). Actions: "accept" (status -1), "refuse" (status refuse_status,
                default 0), "close" (close without a reply), "stall" (reply nothing for stall seconds,
                default 30, or until the client closes), "short" (a 2-byte payload), "negative" (length
                negative_length, default -5), "huge" (length huge_length, default 2147483647), "truncated"
                (a length of 8 and only 2 payload bytes, then close).
  Any other request code gets its payload echoed back as the reply.
  generate      n: serve n generated sales in place of `sales` (invoice 1001.., dated 2024/05/01 on, "午餐 <k>",
                amount "100")
  generate_tiny n: serve n sales as short as a sale can be written (invoice 1.., "2024/5/1", "a", "1"), the
                most sales a reply of a given length holds
  state         path of a JSON file {"confirmed": [invoice, ...]}: a login leaves out the sales it holds, and
                every accepted confirmation is added to it (written to a temporary file, then renamed)
  die_at        k: the server process ends at once (no reply, nothing recorded) on the k-th confirmation
  ack           whether the server acknowledges the pieces of a chunked request (default true)
  ack_value     the byte it acknowledges with (default 1)
  ack_delay     seconds it waits before each acknowledgement (default 0)
  script        steps for mode "script": {"send": hex}, {"sleep": seconds}, {"recv": count} (logs
                "recv <hex>"), {"wait_close": seconds} (waits until the client closes), {"close": true}

The log has one event per line, a word and then key=value fields:
  listening port=N | accepted | request code=N length=N pieces=N payload=HEX | text value=HEX
  ack_sent count=N | reply length=N pieces=N | ack_received value=N | eof pending=HEX
  capture data=HEX | recv data=HEX | timeout | summary requests=N acks_received=N acks_sent=N
"""
import json
import os
import select
import socket
import struct
import sys
import time

CHUNK = 65536


class Stop(Exception):
    """The connection ended or a wait ran out."""


class Server:
    def __init__(self, config, log):
        self.config = config
        self.log_file = log
        self.timeout = float(config.get("timeout", 10))
        self.end = time.monotonic() + float(config.get("lifetime", 60))
        self.encoding = config.get("encoding", "cp950")
        self.requests = 0
        self.acks_received = 0
        self.acks_sent = 0
        self.confirmations = 0

    def log(self, event, **fields):
        parts = [event] + ["%s=%s" % (k, v) for k, v in fields.items()]
        self.log_file.write(" ".join(parts) + "\n")
        self.log_file.flush()

    def left(self, limit=None):
        limit = self.timeout if limit is None else limit
        return max(0.0, min(limit, self.end - time.monotonic()))

    def recv_exact(self, conn, count, pending_log=True):
        data = bytearray()
        while len(data) < count:
            ready, _, _ = select.select([conn], [], [], self.left())
            if not ready:
                self.log("timeout")
                raise Stop()
            piece = conn.recv(min(count - len(data), CHUNK))
            if not piece:
                if pending_log:
                    self.log("eof", pending=data.hex())
                raise Stop()
            data += piece
        return bytes(data)

    def wait_close(self, conn, seconds):
        """Waits until the client closes or the time passes; bytes that arrive meanwhile are dropped."""
        deadline = time.monotonic() + self.left(seconds)
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            ready, _, _ = select.select([conn], [], [], remaining)
            if ready and not conn.recv(4096):
                return

    # One transfer of the protocol: chunked above CHUNK, every piece answered by one byte.
    def read_transfer(self, conn, count):
        if count <= CHUNK:
            return self.recv_exact(conn, count), 1
        data = bytearray()
        pieces = 0
        while len(data) < count:
            data += self.recv_exact(conn, min(CHUNK, count - len(data)))
            pieces += 1
            if not self.config.get("ack", True):
                continue
            delay = float(self.config.get("ack_delay", 0))
            if delay:
                time.sleep(self.left(delay))
            conn.sendall(bytes([int(self.config.get("ack_value", 1))]))
            self.acks_sent += 1
            self.log("ack_sent", count=self.acks_sent)
        return bytes(data), pieces

    def write_transfer(self, conn, data):
        if len(data) <= CHUNK:
            conn.sendall(data)
            return 1
        pieces = 0
        for start in range(0, len(data), CHUNK):
            conn.sendall(data[start:start + CHUNK])
            pieces += 1
            ack = self.recv_exact(conn, 1)
            self.acks_received += 1
            self.log("ack_received", value=ack[0])
        return pieces

    def send_reply(self, conn, payload):
        conn.sendall(struct.pack("<i", len(payload)))
        pieces = self.write_transfer(conn, payload)
        self.log("reply", length=len(payload), pieces=pieces)

    def text(self, value):
        return value.encode(self.encoding) + b"\0"

    def common_action(self, conn, action):
        """Carries out an action other than a normal reply; True when the connection is to end."""
        if action == "close":
            return True
        if action == "stall":
            self.wait_close(conn, float(self.config.get("stall", 30)))
            return True
        if action == "short":
            self.send_reply(conn, b"\xff\xff")
            return False
        if action == "negative":
            conn.sendall(struct.pack("<i", int(self.config.get("negative_length", -5))) + b"\0" * 16)
            self.wait_close(conn, self.timeout)
            return True
        if action == "huge":
            conn.sendall(struct.pack("<i", int(self.config.get("huge_length", 2147483647))) + b"\0" * 16)
            self.wait_close(conn, self.timeout)
            return True
        if action == "truncated":
            conn.sendall(struct.pack("<i", 8) + b"\x01\x02")
            return True
        raise ValueError("unknown action " + action)

    def confirmed(self):
        path = self.config.get("state")
        if not path or not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return json.load(f).get("confirmed", [])

    def record_confirmed(self, invoice):
        path = self.config.get("state")
        if not path:
            return
        done = self.confirmed()
        if invoice not in done:
            done.append(invoice)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump({"confirmed": done}, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(path + ".tmp", path)

    def sales(self):
        count = self.config.get("generate")
        tiny = self.config.get("generate_tiny")
        if count is not None:
            listed = [[str(1001 + k), "2024/05/%02d" % (k % 28 + 1), "午餐 %d" % (k + 1), "100"]
                      for k in range(int(count))]
        elif tiny is not None:
            listed = [[str(k + 1), "2024/5/1", "a", "1"] for k in range(int(tiny))]
        else:
            listed = self.config.get("sales", [])
        done = set(self.confirmed())
        return [s for s in listed if not (s[0].lstrip("-").isdigit() and int(s[0]) in done)]

    def login(self, conn):
        action = self.config.get("login", "list")
        if action not in ("list", "no_end", "unterminated"):
            return self.common_action(conn, action)
        payload = b"".join(self.text(t) for sale in self.sales() for t in sale)
        if action == "list":
            payload += b"\0"
        elif action == "unterminated":
            payload = payload[:-1]
        self.send_reply(conn, payload)
        return False

    def confirm(self, conn, payload):
        invoice = struct.unpack("<i", payload[-4:])[0] if len(payload) >= 4 else None
        self.confirmations += 1
        if self.confirmations == int(self.config.get("die_at", 0)):
            self.log("die", invoice=invoice)
            os._exit(3)
        action = self.config.get("confirm", {}).get(str(invoice), self.config.get("default_confirm", "accept"))
        if action == "accept":
            self.record_confirmed(invoice)
            self.send_reply(conn, struct.pack("<i", -1))
            return False
        if action == "refuse":
            self.send_reply(conn, struct.pack("<i", int(self.config.get("refuse_status", 0))))
            return False
        return self.common_action(conn, action)

    def serve_protocol(self, conn):
        while True:
            try:
                code = struct.unpack("<i", self.recv_exact(conn, 4))[0]
            except Stop:
                return
            length = struct.unpack("<i", self.recv_exact(conn, 4))[0]
            if length < 0:
                self.log("bad_length", length=length)
                return
            payload, pieces = self.read_transfer(conn, length)
            self.requests += 1
            self.log("request", code=code, length=length, pieces=pieces, payload=payload.hex()[:512])
            if code in (9, 7):
                texts = payload.split(b"\0")
                for t in texts[:-1][:8]:
                    self.log("text", value=t.hex())
            if code == 9:
                end = self.login(conn)
            elif code == 7:
                end = self.confirm(conn, payload)
            else:
                self.send_reply(conn, payload)
                end = False
            if end:
                return

    def serve_capture(self, conn):
        data = bytearray()
        while True:
            ready, _, _ = select.select([conn], [], [], self.left())
            if not ready:
                self.log("timeout")
                break
            piece = conn.recv(CHUNK)
            if not piece:
                break
            data += piece
        self.log("capture", data=data.hex())

    def serve_script(self, conn):
        for step in self.config.get("script", []):
            if "send" in step:
                conn.sendall(bytes.fromhex(step["send"]))
            elif "sleep" in step:
                time.sleep(self.left(float(step["sleep"])))
            elif "recv" in step:
                self.log("recv", data=self.recv_exact(conn, int(step["recv"])).hex())
            elif "wait_close" in step:
                self.wait_close(conn, float(step["wait_close"]))
            elif "close" in step:
                return

    def serve(self, listener):
        mode = self.config.get("mode", "protocol")
        for _ in range(int(self.config.get("connections", 1))):
            ready, _, _ = select.select([listener], [], [], self.left())
            if not ready:
                self.log("timeout")
                return
            conn, _ = listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.log("accepted")
            try:
                if mode == "capture":
                    self.serve_capture(conn)
                elif mode == "script":
                    self.serve_script(conn)
                else:
                    self.serve_protocol(conn)
            except (Stop, ConnectionError):
                pass
            finally:
                conn.close()


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    with open(sys.argv[2], "w", encoding="utf-8") as log:
        server = Server(config, log)
        server.log("listening", port=port)
        sys.stdout.write("PORT %d\n" % port)
        sys.stdout.flush()
        try:
            server.serve(listener)
        finally:
            listener.close()
            server.log("summary", requests=server.requests, acks_received=server.acks_received,
                       acks_sent=server.acks_sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())

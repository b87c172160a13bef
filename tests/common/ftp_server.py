#!/usr/bin/env python3
"""A throwaway FTP server for the tests: serves one folder to one account on 127.0.0.1.

Prints "PORT <n>" on its first line once it listens (port 0 is asked for, so the system picks a free one),
then serves until standard input closes or it is killed.

  ftp_server.py --root DIR --user U --password P [--throttle BYTES_PER_SECOND]
                [--tls-cert CERT --tls-key KEY [--tls-required]] [--size-reply TEXT]

--size-reply makes every SIZE command answer "213 TEXT", whatever the file's size, as a broken or hostile
server might.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--throttle", type=int, default=0)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--tls-required", action="store_true")
    ap.add_argument("--size-reply")
    args = ap.parse_args()

    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")

    if args.tls_cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        handler = type("Handler", (TLS_FTPHandler,), {})
        from OpenSSL import SSL
        context = SSL.Context(SSL.TLS_SERVER_METHOD)
        context.use_certificate_chain_file(args.tls_cert)
        context.use_privatekey_file(args.tls_key)
        # Clients resume the control connection's session on the data connection; that needs a session
        # id context on the server side.
        context.set_session_id(b"vorlix-ftp-test")
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
        handler.ssl_context = context

        class EarlyHandshakeDtp(TLS_DTPHandler):
            # A client may open the secured data connection, and start its handshake, before it sends the
            # transfer command; the stock handler drops such a connection as idle.
            def readable(self):
                if not self.receive and not self._initialized:
                    return self._ssl_want_read or self._ssl_accepting
                return super().readable()

        handler.dtp_handler = EarlyHandshakeDtp
        handler.tls_control_required = args.tls_required
        handler.tls_data_required = args.tls_required
    else:
        handler = type("Handler", (FTPHandler,), {})
    handler.authorizer = authorizer
    if args.size_reply is not None:
        def ftp_SIZE(self, path):
            self.respond("213 " + args.size_reply)
        handler.ftp_SIZE = ftp_SIZE
    handler.auth_failed_timeout = 0
    handler.banner = "test server ready"
    if args.throttle > 0:
        dtp = type("Dtp", (ThrottledDTPHandler,), {})
        dtp.write_limit = args.throttle
        handler.dtp_handler = dtp

    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    print("PORT %d" % port, flush=True)

    def watch_stdin():
        try:
            sys.stdin.read()
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()

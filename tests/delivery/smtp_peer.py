#!/usr/bin/python3
"""A local SMTP peer for the delivery tests, on aiosmtpd.

Listens on 127.0.0.1 twice: one port speaks plain SMTP with STARTTLS
(required before mail) and the other TLS from the first byte. AUTH LOGIN is
accepted for one user. Every accepted message is saved as NNNN.eml in the
folder, with its envelope in NNNN.env. When both ports listen, their numbers
are written to the ready file. The peer stops on SIGTERM, and by itself
after --lifetime seconds so that nothing outlives a crashed test.
"""
import argparse
import os
import socket
import ssl
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Saver:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            base = os.path.join(self.folder, "%04d" % self.count)
        with open(base + ".env", "w") as f:
            f.write("from %s\n" % envelope.mail_from)
            for rcpt in envelope.rcpt_tos:
                f.write("to %s\n" % rcpt)
            secure = session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None
            f.write("tls %s\n" % ("yes" if secure else "no"))
            login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""
            f.write("login %s\n" % login)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, auth_data=auth_data)

    handler = Saver(args.folder)
    starttls = Controller(handler, hostname="127.0.0.1", port=free_port(),
                          tls_context=context, require_starttls=True,
                          authenticator=authenticator, auth_require_tls=True)
    implicit = Controller(handler, hostname="127.0.0.1", port=free_port(),
                          ssl_context=context, authenticator=authenticator,
                          auth_require_tls=False)
    starttls.start()
    implicit.start()
    with open(args.ready + ".tmp", "w") as f:
        f.write("%d %d\n" % (starttls.port, implicit.port))
    os.rename(args.ready + ".tmp", args.ready)
    try:
        time.sleep(args.lifetime)
    finally:
        starttls.stop()
        implicit.stop()


if __name__ == "__main__":
    main()

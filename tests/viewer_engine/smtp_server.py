"""A mail server for the SMTP client's tests: aiosmtpd on the loopback.

Usage: smtp_server.py OUT_DIR [--cert FILE --key FILE] [--implicit] [--clear-auth] [--delay MS]

Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it accepts.
Every mail is written to OUT_DIR/mail-<n>.eml (the DATA as received) with its
envelope in mail-<n>.env; every AUTH attempt appends a line to OUT_DIR/auth.
The account is user "alert@example.test" with password "s3cret".
With --cert the server offers STARTTLS (or, with --implicit, speaks TLS from
the start); AUTH is offered only over TLS unless --clear-auth is given (an
implicit TLS connection counts as TLS). With --delay each mail is answered
only after that many milliseconds.
"""
import argparse
import asyncio
import logging
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

USER, PASSWORD = b"alert@example.test", b"s3cret"


class Handler:
    def __init__(self, out, delay):
        self.out = out
        self.delay = delay
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if self.delay:
            await asyncio.sleep(self.delay / 1000.0)
        self.count += 1
        base = os.path.join(self.out, "mail-%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".env", "w") as f:
            f.write("from %s\n" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write("to %s\n" % r)
        return "250 Message accepted"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--implicit", action="store_true")
    p.add_argument("--clear-auth", action="store_true")
    p.add_argument("--delay", type=int, default=0)
    a = p.parse_args()
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == USER and auth_data.password == PASSWORD
        with open(os.path.join(a.out, "auth"), "a") as f:
            f.write("%s %s\n" % (mechanism, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False)

    handler = Handler(a.out, a.delay)

    def factory():
        return SMTP(handler, hostname="mail.example.test",
                    tls_context=None if a.implicit else context,
                    authenticator=authenticator,
                    auth_require_tls=not (a.clear_auth or a.implicit),
                    auth_exclude_mechanism=["PLAIN"])

    loop = asyncio.new_event_loop()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    server = loop.run_until_complete(
        loop.create_server(factory, sock=sock, ssl=context if a.implicit else None))
    print("PORT %d" % sock.getsockname()[1], flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()

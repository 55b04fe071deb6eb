#!/usr/bin/python3
"""A small SMTP server for the mailer's tests.

    smtp_server.py FOLDER [--port N] [--tls-dir DIR] [--require-tls] [--login USER:PASSWORD]
                   [--greylist FILE]

Listens on 127.0.0.1 (port N, or a free one), prints "listening PORT" once
ready, and saves every message it accepts as FOLDER/NNNN.eml (the data as
received) beside NNNN.json (envelope sender, recipients, whether the session
was encrypted). With --tls-dir it offers STARTTLS with a self-signed
certificate made there by openssl (cert.pem is what clients must trust);
--require-tls refuses mail before STARTTLS; --login requires that login
(after STARTTLS) and records the user. Recipients beginning with
"nobody" are refused with 550; with --greylist, those beginning with "later"
are refused with 451 while FILE exists. Ends on SIGTERM.
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Saver:
    def __init__(self, folder, greylist):
        self.folder = folder
        self.greylist = greylist
        self.count = len([n for n in os.listdir(folder) if n.endswith(".eml")])

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("nobody"):
            return "550 5.1.1 no such user"
        if address.startswith("later") and self.greylist and os.path.exists(self.greylist):
            return "451 4.7.1 greylisted, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        facts = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "login": session.auth_data.login.decode() if session.authenticated else None,
        }
        # Written under a temporary name first: a reader never sees half.
        for suffix, data in ((".eml", envelope.original_content),
                             (".json", json.dumps(facts).encode())):
            with open(base + suffix + ".tmp", "wb") as out:
                out.write(data)
            os.rename(base + suffix + ".tmp", base + suffix)
        return "250 Message accepted for delivery"


def authenticator(expected):
    user, password = expected.split(":", 1)

    def check(server, session, envelope, mechanism, auth_data):
        good = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode()
                and auth_data.password == password.encode())
        return AuthResult(success=good, auth_data=auth_data)
    return check


def tls_context(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-keyout", key, "-out", cert, "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-dir")
    parser.add_argument("--require-tls", action="store_true")
    parser.add_argument("--login")
    parser.add_argument("--greylist")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    context = tls_context(args.tls_dir) if args.tls_dir else None
    handler = Saver(args.folder, args.greylist)

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A test may hold the port with a socket that does not listen until the
    # server has it.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("127.0.0.1", args.port))
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="localhost", tls_context=context,
                     require_starttls=args.require_tls, auth_required=bool(args.login),
                     authenticator=authenticator(args.login) if args.login else None),
        sock=sock)
    done = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, done.set)
    loop.add_signal_handler(signal.SIGINT, done.set)
    print("listening %d" % sock.getsockname()[1], flush=True)
    await done.wait()
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)

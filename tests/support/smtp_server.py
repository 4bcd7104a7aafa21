#!/usr/bin/python3
"""A test SMTP server on 127.0.0.1 (aiosmtpd): STARTTLS + AUTH on one port, implicit TLS on a
second. Prints {"starttls": port, "implicit": port} as one line once both listen, then serves
until killed. Each accepted message is written to the spool folder as one JSON file:
{"mail_from", "rcpt_tos", "data_b64"}.

Switches: --refuse-rcpt ADDR (550 for that recipient), --refuse-auth, --stall rcpt|data (never
answer that step), --no-starttls (the first port offers no STARTTLS and no AUTH).
"""
import argparse
import asyncio
import base64
import itertools
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

counter = itertools.count()


class Handler:
    def __init__(self, args):
        self.args = args

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.stall == "rcpt":
            await asyncio.sleep(3600)
        if address in self.args.refuse_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.stall == "data":
            await asyncio.sleep(3600)
        name = "%d-%d.json" % (os.getpid(), next(counter))
        tmp = os.path.join(self.args.spool, "." + name)
        with open(tmp, "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "data_b64": base64.b64encode(envelope.original_content).decode()}, f)
            f.flush()
            os.fsync(f.fileno())
        os.rename(tmp, os.path.join(self.args.spool, name))
        return "250 Message accepted for delivery"


def make_authenticator(args):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (not args.refuse_auth and isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False)
    return authenticate


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--spool", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--refuse-rcpt", action="append", default=[])
    p.add_argument("--refuse-auth", action="store_true")
    p.add_argument("--stall", choices=["rcpt", "data"])
    p.add_argument("--no-starttls", action="store_true")
    args = p.parse_args()

    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    handler = Handler(args)
    auth = make_authenticator(args)
    loop = asyncio.get_running_loop()

    def starttls_server():
        if args.no_starttls:
            return SMTP(handler, hostname="localhost", auth_required=False,
                        auth_require_tls=False, authenticator=auth)
        return SMTP(handler, hostname="localhost", tls_context=ctx, require_starttls=True,
                    auth_required=True, auth_require_tls=True, authenticator=auth)

    def implicit_server():
        return SMTP(handler, hostname="localhost", auth_required=True, auth_require_tls=False,
                    authenticator=auth)

    plain = await loop.create_server(starttls_server, "127.0.0.1", 0)
    tls = await loop.create_server(implicit_server, "127.0.0.1", 0, ssl=ctx)
    print(json.dumps({"starttls": plain.sockets[0].getsockname()[1],
                      "implicit": tls.sockets[0].getsockname()[1]}), flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)

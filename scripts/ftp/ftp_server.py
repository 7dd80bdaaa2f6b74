#!/usr/bin/python3
"""A small FTP server for the tests and the demonstration of the upload.

Serves one directory on the loopback interface with two accounts:

  veltramonde / segredo   may list, read and store files
  leitor      / leitura   may list and read only (a stored file is refused
                          after a successful login)

Unlike pyftpdlib's default, a file sent in ASCII type (TYPE A) is stored
with the bytes exactly as they came over the wire, so that a test can see
the line ends the client really sent.

Usage:
  ftp_server.py --root DIR [--port N] [--port-file FILE] [--command-log FILE]
                [--read-limit BYTES] [--tls-certificate FILE]

With --port 0 (the default) a free port is chosen. Once the server listens,
the port is printed on standard output and, with --port-file, written to
FILE (atomically). With --command-log every command received is appended to
FILE, one per line, the password of PASS replaced by "******". With
--read-limit the server reads an upload at no more than BYTES a second (a
slow receiver). With --tls-certificate the server speaks FTP over explicit
TLS (AUTH TLS) with the certificate and private key in FILE (PEM), and
requires it: it refuses USER and PASS on a control connection without TLS,
and a data connection (PASV, EPSV, PORT, EPRT) before PROT P; the command
log then marks each command received over TLS with "[TLS] ". The server
stops on SIGTERM or SIGINT.
"""

import argparse
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler

try:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # without python3-openssl: plain FTP only
    TLS_DTPHandler = TLS_FTPHandler = None
from pyftpdlib.servers import FTPServer

WRITER = ("veltramonde", "segredo")
READER = ("leitor", "leitura")


class WireBytesDTPHandler(DTPHandler):
    """Stores received data unchanged, also in ASCII type."""

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        self._data_wrapper = None


class ThrottledWireBytesDTPHandler(ThrottledDTPHandler):
    """As WireBytesDTPHandler, reading at most read_limit bytes a second."""

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        self._data_wrapper = None


def make_tls_dtp_handler():
    class TlsWireBytesDTPHandler(TLS_DTPHandler):
        """As WireBytesDTPHandler, over TLS once PROT P was given."""

        def readable(self):
            # A client may secure the data connection as soon as it opens it,
            # before it sends STOR (libcurl does): pyftpdlib would take that
            # early handshake for a client gone and close the connection.
            if self._ssl_accepting:
                return True
            return super().readable()

        def enable_receiving(self, type, cmd):
            super().enable_receiving(type, cmd)
            self._data_wrapper = None

    return TlsWireBytesDTPHandler


def make_handler(command_log, read_limit, tls_certificate):
    if tls_certificate:
        if TLS_FTPHandler is None:
            sys.exit("ftp_server.py: --tls-certificate needs python3-openssl")
        if read_limit:
            sys.exit("ftp_server.py: --read-limit is not available with --tls-certificate")
        base, dtp = TLS_FTPHandler, make_tls_dtp_handler()
    elif read_limit:
        base = FTPHandler
        dtp = type("DTPHandler", (ThrottledWireBytesDTPHandler,), {"read_limit": read_limit})
    else:
        base, dtp = FTPHandler, WireBytesDTPHandler

    class Handler(base):
        dtp_handler = dtp
        banner = "Veltramonde test FTP server ready."

        def pre_process_command(self, line, cmd, arg):
            if command_log:
                shown = "PASS ******" if cmd == "PASS" else line
                if tls_certificate and getattr(self, "_ssl_established", False):
                    shown = "[TLS] " + shown
                with open(command_log, "a", encoding="utf-8", errors="replace") as f:
                    f.write(shown + "\n")
            return super().pre_process_command(line, cmd, arg)

    if tls_certificate:
        Handler.certfile = tls_certificate
        Handler.tls_control_required = True
        Handler.tls_data_required = True
    return Handler


def main():
    parser = argparse.ArgumentParser(description="Test FTP server on loopback.")
    parser.add_argument("--root", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--command-log")
    parser.add_argument("--read-limit", type=int, default=0)
    parser.add_argument("--tls-certificate")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    os.makedirs(root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(WRITER[0], WRITER[1], root, perm="elradfmw")
    authorizer.add_user(READER[0], READER[1], root, perm="elr")

    handler = make_handler(
        os.path.abspath(args.command_log) if args.command_log else None,
        args.read_limit,
        os.path.abspath(args.tls_certificate) if args.tls_certificate else None,
    )
    handler.authorizer = authorizer
    handler.passive_ports = None
    handler.permit_foreign_addresses = False
    handler.auth_failed_timeout = 0

    server = FTPServer((args.host, args.port), handler)
    port = server.socket.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print(port, flush=True)

    def stop(signum, frame):
        server.close_all()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()

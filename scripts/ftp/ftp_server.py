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
                [--read-limit BYTES] [--store-faults FILE]
                [--tls-certificate FILE [--data-tls-certificate FILE]]

With --port 0 (the default) a free port is chosen. Once the server listens,
the port is printed on standard output and, with --port-file, written to
FILE (atomically). With --command-log every command received is appended to
FILE, one per line, the password of PASS replaced by "******". With
--read-limit the server reads an upload at no more than BYTES a second (a
slow receiver). With --tls-certificate the server speaks FTP over explicit
TLS (AUTH TLS) with the certificate and private key in FILE (PEM), and
requires it: it refuses USER and PASS on a control connection without TLS,
and a data connection (PASV, EPSV, PORT, EPRT) before PROT P; the command
log then marks each command received over TLS with "[TLS] ". With
--data-tls-certificate the data connections present that certificate in
place of the control connection's (a receiver whose data connections end
at another machine, or a man in the middle of those alone). The server
stops on SIGTERM or SIGINT.

With --store-faults the server reads FILE (when it exists) at every upload
(STOR): its first line says how that upload ends, and is then taken out of
the file; a first line that starts with "always " is never taken out, and
applies to every upload while it is there. A line is one of:

  ok                 the upload is stored as usual
  break-after N      the receiver keeps the first N bytes of the upload, then
                     closes the data connection and replies 426 (a broken
                     transfer); with N beyond the file's size the
                     upload is stored whole
  fail-final         the receiver takes the whole upload, then replies 451
                     and throws the file away (a failure at the final reply)
  fail-final-forged  as fail-final, with a reply that carries a lone CR
                     followed by a forged log entry, and terminal escape
                     sequences (a receiver, or anyone on the path, that
                     writes into the service's log and terminal)

Whatever came before under the upload's name is gone in both cases, as with
a receiver that writes an upload in place.
"""

import argparse
import logging
import os
import signal
import socket
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, RetryError, ThrottledDTPHandler

try:
    from OpenSSL import SSL
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # without python3-openssl: plain FTP only
    TLS_DTPHandler = TLS_FTPHandler = None
from pyftpdlib.servers import FTPServer

logger = logging.getLogger("pyftpdlib")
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


def next_store_fault(path):
    """The fault of the next upload from the file at `path` (None: none)."""
    if not path:
        return None
    try:
        with open(path, encoding="ascii") as f:
            lines = [line.strip() for line in f if line.strip()]
    except OSError:
        return None
    if not lines:
        return None
    first = lines[0]
    if first.startswith("always "):
        first = first[len("always "):]
    else:
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.writelines(line + "\n" for line in lines[1:])
        os.replace(tmp, path)
    words = first.split()
    if words == ["break-after", words[-1]] and words[-1].isdigit():
        return ("break-after", int(words[-1]))
    if words in (["fail-final"], ["fail-final-forged"]):
        return (words[0],)
    return None


class FaultyDTPMixin:
    """Ends an upload as the fault drawn for it says (see --store-faults)."""

    store_faults = None
    fault = None
    kept = 0

    def enable_receiving(self, type, cmd):
        super().enable_receiving(type, cmd)
        self._data_wrapper = None
        self.fault = next_store_fault(self.store_faults) if cmd == "STOR" else None
        self.kept = 0

    def handle_read(self):
        if not self.fault or self.fault[0] != "break-after":
            return super().handle_read()
        try:
            chunk = self.recv(self.ac_in_buffer_size)
        except RetryError:
            return
        except socket.error:
            self.handle_error()
            return
        self.tot_bytes_received += len(chunk)
        if not chunk:
            self.transfer_finished = True
            return
        room = self.fault[1] - self.kept
        self.file_obj.write(chunk[:room])
        self.kept += min(room, len(chunk))
        if len(chunk) >= room and self.kept == self.fault[1]:
            self.transfer_finished = False
            self._resp = ("426 Connection closed; transfer aborted.", logger.warning)
            self.close()

    # asyncore calls handle_read_event, which DTPHandler binds to its own
    # handle_read.
    handle_read_event = handle_read

    # A whole upload ends here, with plain FTP and over TLS alike (TLS ends
    # the data connection through another path than handle_close).
    def close(self):
        failing = (self.fault and self.fault[0].startswith("fail-final") and not self._closed
                   and self.receive and self.transfer_finished and self.file_obj is not None)
        name = self.file_obj.name if failing else None
        if failing:
            self.transfer_finished = False
            reply = "451 Requested action aborted: local error in processing."
            if self.fault[0] == "fail-final-forged":
                reply = ("451 Aborted.\r06/03/2024 09:15:00 - Export cycle: exported"
                         " \x1b]0;owned\x07\x1b[2J")
            self._resp = (reply, logger.warning)
        super().close()
        if name:
            try:
                os.remove(name)
            except OSError:
                pass


def make_tls_dtp_handler(data_certificate):
    data_context = None
    if data_certificate:
        data_context = SSL.Context(TLS_FTPHandler.ssl_protocol)
        data_context.use_certificate_chain_file(data_certificate)
        data_context.use_privatekey_file(data_certificate)

    class TlsWireBytesDTPHandler(TLS_DTPHandler):
        """As WireBytesDTPHandler, over TLS once PROT P was given."""

        def secure_connection(self, ssl_context):
            super().secure_connection(data_context or ssl_context)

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


def make_handler(command_log, read_limit, store_faults, tls_certificate, data_tls_certificate):
    if tls_certificate:
        if TLS_FTPHandler is None:
            sys.exit("ftp_server.py: --tls-certificate needs python3-openssl")
        if read_limit:
            sys.exit("ftp_server.py: --read-limit is not available with --tls-certificate")
        base, dtp = TLS_FTPHandler, make_tls_dtp_handler(data_tls_certificate)
    elif read_limit:
        base = FTPHandler
        dtp = type("DTPHandler", (ThrottledWireBytesDTPHandler,), {"read_limit": read_limit})
    else:
        base, dtp = FTPHandler, WireBytesDTPHandler
    dtp = type("FaultyDTPHandler", (FaultyDTPMixin, dtp), {"store_faults": store_faults})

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
    parser.add_argument("--store-faults")
    parser.add_argument("--tls-certificate")
    parser.add_argument("--data-tls-certificate")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    os.makedirs(root, exist_ok=True)
    authorizer = DummyAuthorizer()
    authorizer.add_user(WRITER[0], WRITER[1], root, perm="elradfmw")
    authorizer.add_user(READER[0], READER[1], root, perm="elr")

    handler = make_handler(
        os.path.abspath(args.command_log) if args.command_log else None,
        args.read_limit,
        os.path.abspath(args.store_faults) if args.store_faults else None,
        os.path.abspath(args.tls_certificate) if args.tls_certificate else None,
        os.path.abspath(args.data_tls_certificate) if args.data_tls_certificate else None,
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

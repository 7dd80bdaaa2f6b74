#!/usr/bin/env bash
# Starts a test FTP server on 127.0.0.1 in the background and returns once it
# answers. Used by the delivery tests and by the demonstration.
#
# Usage: start-ftp-server.sh [--vsftpd | --tls CERTIFICATE [--data-tls CERTIFICATE]] DIR
#
# DIR is created if needed and receives:
#   DIR/root/        the login directory: uploaded files land here
#   DIR/port         the TCP port the server listens on
#   DIR/pid          the server's process id (it leads its own process group)
#   DIR/commands.log the FTP commands received, one per line, passwords hidden
#   DIR/server.log   the server's own output
#   DIR/store-faults (pyftpdlib) read at every upload: how the next uploads
#                    end (see ftp_server.py --store-faults); absent: stored
# The port is also printed on standard output. Stop it with
# stop-ftp-server.sh DIR.
#
# Default server: pyftpdlib (ftp_server.py) with the accounts
#   veltramonde / segredo  (may store files)
#   leitor / leitura       (may only read: a stored file is refused)
#
# --tls CERTIFICATE: pyftpdlib speaking FTP over explicit TLS with the
# certificate and key of the PEM file CERTIFICATE (make-test-authority.sh
# makes them), and requiring it on the control and data connections; the
# command log marks each command that came over TLS with "[TLS] ".
# --data-tls CERTIFICATE: the data connections present that certificate
# instead.
#
# --vsftpd: vsftpd instead, standalone on its own configuration in DIR, with
# one account that may store files:
#   vtftpteste / segredo
# The account exists only for this vsftpd: it runs in a mount namespace of
# its own where DIR/etc/passwd (the machine's accounts and this one),
# DIR/etc/shadow (this account's password only) and DIR/etc/pam.d (one
# pam_unix service) stand in for the machine's files. Nothing on the machine
# is added or changed, and nothing is left once DIR is removed. The sessions
# run with the user and group ids of the machine's account nobody, which
# owns DIR/root and the stored files. Needs root. vsftpd stores ASCII-type
# uploads exactly as they came over the wire and logs each command
# ("FTP command: ...") to commands.log. The sessions must be able to pass
# through every parent of DIR (DIR itself is opened to them by this script).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
kind=pyftpdlib
tls_options=()
if [ "${1:-}" = "--vsftpd" ]; then
  kind=vsftpd
  shift
elif [ "${1:-}" = "--tls" ] && [ $# -ge 2 ]; then
  tls_options=(--tls-certificate "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
  shift 2
  if [ "${1:-}" = "--data-tls" ] && [ $# -ge 2 ]; then
    tls_options+=(--data-tls-certificate "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
    shift 2
  fi
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--vsftpd | --tls CERTIFICATE [--data-tls CERTIFICATE]] DIR" >&2
  exit 2
fi
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
mkdir -p "$dir/root"
rm -f "$dir/port" "$dir/pid"

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

answers() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

wait_until_listening() {
  local pid=$1
  for _ in $(seq 1 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    if [ -s "$dir/port" ] && answers "$(cat "$dir/port")"; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

start_pyftpdlib() {
  setsid "$python" "$here/ftp_server.py" --root "$dir/root" --port 0 \
    --port-file "$dir/port" --command-log "$dir/commands.log" "${tls_options[@]}" \
    --store-faults "$dir/store-faults" \
    >"$dir/server.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
}

# The account the FTP client logs in with. It exists only in the account
# files that this server's vsftpd sees (see start_vsftpd), not on the machine.
vsftpd_user=vtftpteste
vsftpd_password=segredo
# The machine's account whose user and group ids the FTP sessions run with,
# and so own the stored files: nobody, which every Debian system has.
vsftpd_ids_of=nobody

prepare_vsftpd() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "start-ftp-server: vsftpd needs root (private mount namespace)" >&2
    exit 1
  fi
  case "$dir" in
    *:*)
      echo "start-ftp-server: vsftpd needs a DIR without ':' (it is a home directory): $dir" >&2
      exit 1
      ;;
  esac
  local ids
  ids="$(getent passwd "$vsftpd_ids_of" | cut -d: -f3,4)"
  if [ -z "$ids" ]; then
    echo "start-ftp-server: vsftpd needs the account $vsftpd_ids_of for its sessions' ids" >&2
    exit 1
  fi
  # DIR/etc holds what vsftpd reads in place of the machine's files:
  #   passwd   the machine's accounts, and the test account (home DIR/root)
  #   shadow   the test account's password, and no other
  #   pam.d/   one PAM service that checks them with pam_unix
  mkdir -p "$dir/etc/pam.d"
  chmod 0755 "$dir/etc" "$dir/etc/pam.d"
  {
    grep -v "^$vsftpd_user:" /etc/passwd || true
    printf '%s:x:%s:Veltramonde test FTP account:%s:/usr/sbin/nologin\n' \
      "$vsftpd_user" "$ids" "$dir/root"
  } >"$dir/etc/passwd"
  chmod 0644 "$dir/etc/passwd"
  local hash
  hash="$(printf '%s\n' "$vsftpd_password" | openssl passwd -6 -stdin)"
  (umask 077 && printf '%s:%s:::::::\n' "$vsftpd_user" "$hash" >"$dir/etc/shadow")
  printf '%s\n' "# The test FTP server's only PAM service." \
    "auth required pam_unix.so" \
    "account required pam_unix.so" \
    "session required pam_permit.so" \
    "password required pam_deny.so" >"$dir/etc/pam.d/vsftpd"
  chmod 0644 "$dir/etc/pam.d/vsftpd"
  # Where vsftpd confines its unprivileged helper: empty, root's.
  mkdir -p "$dir/empty"
  chmod 0755 "$dir/empty"
  # The sessions must reach DIR/root: let them pass through DIR (created
  # private by mktemp -d, for instance) and own the login directory.
  chmod a+x "$dir"
  chown "$ids" "$dir/root"
}

start_vsftpd() {
  local port
  port="$(free_port)"
  cat >"$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$dir/root
chroot_local_user=NO
userlist_enable=NO
pam_service_name=vsftpd
pasv_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$dir/empty
seccomp_sandbox=NO
log_ftp_protocol=YES
xferlog_enable=YES
xferlog_std_format=NO
vsftpd_log_file=$dir/commands.log
syslog_enable=NO
CONF
  # In a mount namespace of its own, where DIR/etc's files stand in for
  # the machine's: vsftpd alone sees them, and the machine's /etc is left
  # as it is. A name service cache (nscd), which reads the machine's files,
  # is hidden there. unshare and sh exec in turn, so the process id is
  # vsftpd's.
  # shellcheck disable=SC2016 # expanded by that sh
  setsid unshare --mount --propagation private -- /bin/sh -c '
    for f in passwd shadow pam.d; do mount --bind "$1/etc/$f" "/etc/$f" || exit 1; done
    if [ -d /run/nscd ]; then mount -t tmpfs -o mode=0755 tmpfs /run/nscd || exit 1; fi
    exec /usr/sbin/vsftpd "$1/vsftpd.conf"' vsftpd "$dir" >"$dir/server.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  echo "$port" >"$dir/port.tmp"
  mv "$dir/port.tmp" "$dir/port"
}

if [ "$kind" = vsftpd ]; then
  prepare_vsftpd
fi
for attempt in 1 2 3; do
  "start_$kind"
  if wait_until_listening "$(cat "$dir/pid")"; then
    cat "$dir/port"
    exit 0
  fi
  kill -- "-$(cat "$dir/pid")" 2>/dev/null || true
  rm -f "$dir/port" "$dir/pid"
done
echo "start-ftp-server: $kind did not start; see $dir/server.log" >&2
cat "$dir/server.log" >&2 || true
exit 1

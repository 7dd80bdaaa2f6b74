#!/usr/bin/env bash
# Starts a test FTP server on 127.0.0.1 in the background and returns once it
# answers. Used by the delivery tests and by the demonstration.
#
# Usage: start-ftp-server.sh [--vsftpd] DIR
#
# DIR is created if needed and receives:
#   DIR/root/        the login directory: uploaded files land here
#   DIR/port         the TCP port the server listens on
#   DIR/pid          the server's process id (it leads its own process group)
#   DIR/commands.log the FTP commands received, one per line, passwords hidden
#   DIR/server.log   the server's own output
# The port is also printed on standard output. Stop it with
# stop-ftp-server.sh DIR.
#
# Default server: pyftpdlib (ftp_server.py) with the accounts
#   veltramonde / segredo  (may store files)
#   leitor / leitura       (may only read: a stored file is refused)
#
# --vsftpd: vsftpd instead, standalone on its own configuration in DIR, with
# one account that may store files:
#   vtftpteste / segredo
# a local system user (no shell, no home) that this script creates when it is
# missing, authenticated through its own PAM service "vtftpteste-vsftpd".
# Needs root. vsftpd stores ASCII-type uploads exactly as they came over the
# wire and logs each command ("FTP command: ...") to commands.log. The
# account must be able to pass through every parent of DIR (DIR itself is
# opened to it by this script).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
kind=pyftpdlib
if [ "${1:-}" = "--vsftpd" ]; then
  kind=vsftpd
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--vsftpd] DIR" >&2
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
    --port-file "$dir/port" --command-log "$dir/commands.log" \
    >"$dir/server.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
}

vsftpd_user=vtftpteste
vsftpd_password=segredo
pam_service=vtftpteste-vsftpd

prepare_vsftpd_account() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "start-ftp-server: vsftpd needs root (system user and PAM service)" >&2
    exit 1
  fi
  # Servers started side by side (parallel tests) prepare the account one
  # at a time.
  exec 9>/run/lock/vtftpteste-account.lock
  flock 9
  if ! getent passwd "$vsftpd_user" >/dev/null; then
    useradd --system --no-create-home --home-dir / --shell /usr/sbin/nologin "$vsftpd_user"
  fi
  echo "$vsftpd_user:$vsftpd_password" | chpasswd
  if [ ! -f "/etc/pam.d/$pam_service" ]; then
    printf '%s\n' "# Test FTP account of the Veltramonde delivery tests (password only)." \
      "auth required pam_unix.so" "account required pam_unix.so" \
      "session required pam_permit.so" >"/etc/pam.d/$pam_service"
  fi
  flock -u 9
  exec 9>&-
  mkdir -p /var/run/vsftpd/empty
  # The account must reach DIR/root: let it pass through DIR (created
  # private by mktemp -d, for instance) and own the login directory.
  chmod a+x "$dir"
  chown "$vsftpd_user" "$dir/root"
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
pam_service_name=$pam_service
pasv_enable=YES
connect_from_port_20=NO
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
log_ftp_protocol=YES
xferlog_enable=YES
xferlog_std_format=NO
vsftpd_log_file=$dir/commands.log
syslog_enable=NO
CONF
  setsid /usr/sbin/vsftpd "$dir/vsftpd.conf" >"$dir/server.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  echo "$port" >"$dir/port.tmp"
  mv "$dir/port.tmp" "$dir/port"
}

if [ "$kind" = vsftpd ]; then
  prepare_vsftpd_account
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

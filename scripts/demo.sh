#!/usr/bin/env bash
# The service's main job on a local demonstration setup, from a fresh Debian
# 12 machine: installs what is missing, builds the service, starts a private
# Firebird server with a demonstration pharmacy database and a local FTP
# receiver, puts a copy of the service with its settings file in demo/run/,
# runs one export cycle, shows what happened, and stops both servers. Run
# as root. The machine's own Firebird and FTP servers are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
# shellcheck source=scripts/test-env.sh
. scripts/test-env.sh

run="$root/demo/run"
fb_port=$VT_DEMO_FB_PORT
fb_dir=$VT_DEMO_FB_DIR
password=$VT_DEMO_FB_PASSWORD
database="$fb_dir/data/DEMO_TARVESK.FDB"
ftp_dir="$run/ftp"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

stop_servers() {
  scripts/ftp/stop-ftp-server.sh "$ftp_dir" >/dev/null 2>&1 || true
  bash scripts/firebird-private.sh stop "$fb_port" "$fb_dir" >/dev/null || true
}

step "Installing what is missing (Debian packages)"
scripts/install-deps.sh

step "Building the service"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target srvveltramonde >/dev/null
# The service keeps its settings and its log beside its executable: the demo
# runs a copy of its own in demo/run/.
mkdir -p "$run"
install -m 0755 build/srvveltramonde "$run/srvveltramonde"
echo "built build/srvveltramonde, copied to demo/run/srvveltramonde"

step "Starting the demonstration's own Firebird server"
trap stop_servers EXIT
bash scripts/firebird-private.sh start "$fb_port" "$fb_dir" "$password"

step "Creating the demonstration pharmacy database"
rm -f "$database"
printf "CREATE DATABASE '127.0.0.1/%s:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET ISO8859_1;\n" \
  "$fb_port" "$database" "$password" | isql-fb -q -ch UTF8 >/dev/null
sql() { isql-fb -q -b -ch UTF8 -user SYSDBA -password "$password" "127.0.0.1/$fb_port:$database" "$@"; }
sql -i database/sql/host_schema.sql
sql -i demo/demo_data.sql
echo "$database: schema and a pharmacy's movement from the first day of last month to yesterday"

step "Starting the local FTP receiver"
scripts/ftp/stop-ftp-server.sh "$ftp_dir" >/dev/null 2>&1 || true
rm -rf "$ftp_dir"
ftp_port="$(scripts/ftp/start-ftp-server.sh "$ftp_dir")"
echo "FTP receiver on 127.0.0.1:$ftp_port, storing into demo/run/ftp/root"

step "Writing demo/run/Tarvesk.ini beside the service"
cat >"$run/Tarvesk.ini" <<INI
[Tarvesk]
Servidor=localhost
Caminho=$database
SenhaPrincipal=$password

[Veltramonde]
HostFTP=127.0.0.1
PortaFTP=$ftp_port
PortaBanco=$fb_port
INI
chmod 0640 "$run/Tarvesk.ini"
sed 's/^\(Senha[A-Za-z]*=\).*/\1********/' "$run/Tarvesk.ini"
if [ -f "$run/Veltramonde.log" ]; then mv "$run/Veltramonde.log" "$run/Veltramonde.log.previous"; fi

step "What the next cycle would do (demo/run/srvveltramonde -check)"
"$run/srvveltramonde" -check || true

step "Running one export cycle (demo/run/srvveltramonde -once)"
"$run/srvveltramonde" -once

step "The uploaded document"
shopt -s nullglob
uploaded=("$ftp_dir"/root/Movimentacao_Veltramonde_*.xml)
if [ ${#uploaded[@]} -eq 0 ]; then
  echo "Nothing was uploaded; see the log below."
else
  for f in "${uploaded[@]}"; do
    echo "$(basename "$f") ($(stat -c %s "$f") bytes, Windows-1252, lines ended by CR LF):"
    iconv -f WINDOWS-1252 -t UTF-8 "$f" | xmllint --format - | sed -n '1,60p'
    echo "   ... ($(grep -o '<produto>' "$f" | wc -l) products, $(grep -o '<dadosDia>' "$f" | wc -l) days)"
  done
fi

step "The upload register and the last exported day"
sql <<'SQL'
SELECT SEQUENCIAL, DATAENVIO, HORAENVIO, PERIODOINICIAL, PERIODOFINAL, NOMEARQUIVO FROM VELTRAMONDE;
SELECT VELTRAMONDEDATABASE AS ULTIMO_DIA_EXPORTADO FROM PADRAO;
SQL

step "The log (demo/run/Veltramonde.log)"
if [ -f "$run/Veltramonde.log" ]; then
  iconv -f WINDOWS-1252 -t UTF-8 "$run/Veltramonde.log" | tr -d '\r'
else
  echo "(no entries: the cycle had no failure)"
fi

stop_servers
trap - EXIT
cat <<EOF

Done; the demonstration's servers are stopped. To try it again by hand:
  scripts/firebird-private.sh start $fb_port $fb_dir $password
  demo/run/srvveltramonde -once     # exports nothing more today
  scripts/firebird-private.sh stop $fb_port $fb_dir
EOF

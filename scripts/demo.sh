#!/usr/bin/env bash
# The service's main job on a local demonstration setup, from a fresh Debian
# 12 machine: installs what is missing, starts the local Firebird server with
# a demonstration pharmacy database and a local FTP receiver, builds the
# service, puts a settings file beside it, runs one export cycle, and shows
# what happened. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

step "Installing what is missing (Debian packages)"
scripts/install-deps.sh

step "Starting the local Firebird server"
bash scripts/servers.d/firebird.sh start

step "Building the service"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target srvveltramonde >/dev/null
echo "built build/srvveltramonde"

step "Creating the demonstration pharmacy database"
database=/var/lib/veltramonde-test/DEMO_TARVESK.FDB
password=masterkey
rm -f "$database"
printf "CREATE DATABASE '127.0.0.1/3050:%s' USER 'SYSDBA' PASSWORD '%s' DEFAULT CHARACTER SET ISO8859_1;\n" \
  "$database" "$password" | isql-fb -q -ch UTF8 >/dev/null
sql() { isql-fb -q -b -ch UTF8 -user SYSDBA -password "$password" "127.0.0.1/3050:$database" "$@"; }
sql -i database/sql/host_schema.sql
sql -i demo/demo_data.sql
echo "$database: schema and a pharmacy's movement from the first day of last month to yesterday"

step "Starting the local FTP receiver"
ftp_dir="$root/demo/run/ftp"
scripts/ftp/stop-ftp-server.sh "$ftp_dir" >/dev/null 2>&1 || true
rm -rf "$ftp_dir"
ftp_port="$(scripts/ftp/start-ftp-server.sh "$ftp_dir")"
echo "FTP receiver on 127.0.0.1:$ftp_port, storing into $ftp_dir/root"

step "Writing build/Tarvesk.ini beside the service"
cat > build/Tarvesk.ini <<INI
[Tarvesk]
Servidor=localhost
Caminho=$database
SenhaPrincipal=$password

[Veltramonde]
HostFTP=127.0.0.1
PortaFTP=$ftp_port
INI
sed 's/^\(Senha[A-Za-z]*=\).*/\1********/' build/Tarvesk.ini
if [ -f build/Veltramonde.log ]; then mv build/Veltramonde.log build/Veltramonde.log.previous; fi

step "What the next cycle would do (build/srvveltramonde -check)"
build/srvveltramonde -check || true

step "Running one export cycle (build/srvveltramonde -once)"
build/srvveltramonde -once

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

step "The log (build/Veltramonde.log)"
if [ -f build/Veltramonde.log ]; then
  iconv -f WINDOWS-1252 -t UTF-8 build/Veltramonde.log | tr -d '\r'
else
  echo "(no entries: the cycle had no failure)"
fi

scripts/ftp/stop-ftp-server.sh "$ftp_dir" >/dev/null 2>&1 || true
echo
echo "Done. Run 'build/srvveltramonde -once' again: it exports nothing more today."

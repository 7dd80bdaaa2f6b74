#!/usr/bin/env bash
# Makes a certificate authority for the tests of FTP over TLS, and the
# receivers' certificates they need, with openssl. Used by the delivery
# tests, the end-to-end scenarios and by hand.
#
# Usage: make-test-authority.sh [--expiring-on YYYY-MM-DD] DIR [NAME...]
#
# DIR is created if needed and receives the receivers' certificates NAME
# (all of them when none is named), each file holding the certificate and
# then its private key (as the test FTP server takes it):
#   DIR/ca.pem             the test authority's certificate alone: the CA
#                          bundle (CertificadosFTP) that trusts it
#   DIR/good.pem           for the name localhost (and 127.0.0.1), from the
#                          test authority, valid 2000-01-01 to 2049-12-31
#   DIR/expired.pem        the same, valid 2000-01-01 to 2001-01-01 only
#   DIR/wrong-name.pem     the same, but for ftp.outro-nome.example
#   DIR/self-signed.pem    for localhost, signed by its own key
#   DIR/untrusted.pem      for localhost, from another authority, whose
#                          certificate is DIR/other-ca.pem
#   DIR/expiring-soon.pem  for localhost, from the test authority, valid up
#                          to the end of the day given with --expiring-on
#                          (default: ten days from today, UTC)
# The fixed dates let a test whose clock is pinned (libfaketime) in the
# years 2000 to 2049 see good.pem valid. Keys are RSA 2048, certificates
# SHA-256: what Windows' and Wine's TLS verify as well as OpenSSL.
set -euo pipefail

expiring_on=
if [ "${1:-}" = "--expiring-on" ]; then
  expiring_on=$2
  shift 2
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--expiring-on YYYY-MM-DD] DIR [NAME...]" >&2
  exit 2
fi
dir="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(good expired wrong-name self-signed untrusted expiring-soon)
if [ -z "$expiring_on" ]; then
  expiring_on="$(date -u -d '+10 days' +%Y-%m-%d)"
fi
soon_end="$(date -u -d "$expiring_on" +%Y%m%d)235959Z"

work="$dir/authority"
rm -rf "$work"
mkdir -p "$work"
# What openssl ca needs: its own configuration, record of issued
# certificates and serial number, all in the work folder.
cat >"$work/openssl.cnf" <<CNF
[ca]
default_ca = test_ca
[test_ca]
dir = $work
database = \$dir/index.txt
serial = \$dir/serial
new_certs_dir = \$dir
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
organizationName = optional
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[receiver]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = \$ENV::VT_SAN
CNF
: >"$work/index.txt"
echo 1000 >"$work/serial"

ssl() { openssl "$@" 2>>"$work/openssl.log"; }

# key NAME: a fresh RSA key.
key() { ssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$1.key"; }

# issue NAME SUBJECT_CN SAN START END EXTENSIONS [CA_NAME]: a certificate
# for NAME's key, signed by CA_NAME's key (by its own without one).
issue() {
  local name=$1 cn=$2 san=$3 start=$4 end=$5 extensions=$6 ca=${7:-}
  ssl req -new -key "$work/$name.key" -subj "/O=Veltramonde testes/CN=$cn" -out "$work/$name.csr"
  local signer=(-selfsign -keyfile "$work/$name.key")
  [ -n "$ca" ] && signer=(-cert "$work/$ca.crt" -keyfile "$work/$ca.key")
  VT_SAN="$san" ssl ca -batch -config "$work/openssl.cnf" -notext "${signer[@]}" \
    -startdate "$start" -enddate "$end" -extensions "$extensions" \
    -in "$work/$name.csr" -out "$work/$name.crt"
}

always=20000101000000Z
until_2049=20491231235959Z
localhost="DNS:localhost,IP:127.0.0.1"

key ca && issue ca "Autoridade de testes Veltramonde" "DNS:ca.invalid" "$always" "$until_2049" authority
cp "$work/ca.crt" "$dir/ca.pem"

receiver() {
  local name=$1
  shift
  key "$name" && issue "$name" "$@" && cat "$work/$name.crt" "$work/$name.key" >"$dir/$name.pem"
}
for name in "${names[@]}"; do
  case "$name" in
    good) receiver good localhost "$localhost" "$always" "$until_2049" receiver ca ;;
    expired) receiver expired localhost "$localhost" "$always" 20010101000000Z receiver ca ;;
    wrong-name)
      receiver wrong-name ftp.outro-nome.example "DNS:ftp.outro-nome.example" "$always" \
        "$until_2049" receiver ca
      ;;
    self-signed) receiver self-signed localhost "$localhost" "$always" "$until_2049" receiver ;;
    untrusted)
      key other-ca &&
        issue other-ca "Outra autoridade" "DNS:other-ca.invalid" "$always" "$until_2049" authority
      cp "$work/other-ca.crt" "$dir/other-ca.pem"
      receiver untrusted localhost "$localhost" "$always" "$until_2049" receiver other-ca
      ;;
    expiring-soon) receiver expiring-soon localhost "$localhost" "$always" "$soon_end" receiver ca ;;
    *)
      echo "make-test-authority: no certificate $name" >&2
      exit 2
      ;;
  esac
done
chmod 0644 "$dir"/*.pem

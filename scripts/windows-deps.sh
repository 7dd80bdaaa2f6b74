#!/usr/bin/env bash
# Installs what the Windows build needs from Debian's packages (the mingw-w64
# posix-threads compilers, Wine, the GoogleTest and nlohmann-json sources,
# NSIS for the installer)
# and builds the static Windows libraries the project links:
#
#   libcurl     from Debian's source package: FTP only, TLS through Windows' own
#               Schannel (no OpenSSL to ship), static
#   pugixml     src/pugixml.cpp of Debian's source package, as a static library
#   GoogleTest  from the sources the googletest package installs (/usr/src/googletest)
#   nlohmann-json  Debian's headers (header-only)
#
# Each goes to a folder of its own in the cache, named by its version:
# /var/tmp/veltramonde-windows-deps/<name>-<version>/ (or $VT_WINDOWS_DEPS_DIR),
# with include/ and lib/. A folder is built once and used until the version,
# the recipe or the compiler changes. On its standard output the script
# prints the folders, separated by ';' (CMake's list); everything else,
# including how long each build took, goes to standard error, and each
# build's own output to logs/ in the cache.
#
# VT_WINDOWS_ARCH picks the Windows the libraries are for: x86_64 (64-bit,
# the default) or i686 (32-bit, for servers whose Firebird client is
# 32-bit). The i686 build installs the i686 compilers and names its folders
# with the triple after the version (<name>-<version>-i686-w64-mingw32/),
# beside the 64-bit ones, which keep their names; for its tests it installs
# Wine's 32-bit side (wine32) and what the 32-bit Firebird client bridge is
# built from (the i386 Firebird client and Wine libraries, g++-multilib),
# after adding the i386 architecture to dpkg. Nothing installed for the
# 64-bit build is removed.
#
# Source packages come through a private apt configuration in the cache
# (its own sources file, state and cache folders) whose deb-src entries are
# derived from the machine's own apt sources; the system's apt is not
# touched. Its package lists are fetched again after a week, or at once
# with --refresh.
#
# Run as root when a package is missing (apt-get). Safe to run again.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
deps="${VT_WINDOWS_DEPS_DIR:-/var/tmp/veltramonde-windows-deps}"
# The compilers' Debian packages, the toolchain file and the suffix of the
# cache folders, for each Windows.
case "${VT_WINDOWS_ARCH:-x86_64}" in
  x86_64)
    triple=x86_64-w64-mingw32
    compiler_package=g++-mingw-w64-x86-64-posix runtime_package=mingw-w64-x86-64-dev
    toolchain="$root/cmake/mingw-w64.cmake"
    folder_suffix= ;;
  i686)
    triple=i686-w64-mingw32
    compiler_package=g++-mingw-w64-i686-posix runtime_package=mingw-w64-i686-dev
    toolchain="$root/cmake/mingw-w64-i686.cmake"
    folder_suffix="-$triple" ;;
  *) echo "windows-deps: VT_WINDOWS_ARCH is x86_64 or i686, not '$VT_WINDOWS_ARCH'" >&2; exit 2 ;;
esac
refresh=
case "${1:-}" in
  --refresh) refresh=yes ;;
  "") ;;
  *) echo "usage: $0 [--refresh]" >&2; exit 2 ;;
esac

say() { echo "windows-deps: $*" >&2; }
# shellcheck source=scripts/installed.sh
. "$root/scripts/installed.sh"
package_version() { dpkg-query -W -f='${Version}' "$1"; }
duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# --- Debian packages --------------------------------------------------------

packages=(
  "$compiler_package"  # the compilers, binutils and the mingw-w64 headers
  googletest nlohmann-json3-dev
  firebird-dev  # the client's headers (the program loads the client at run time)
  cmake make dpkg-dev xz-utils  # builds; apt-get source unpacks with dpkg-source
  nsis  # makensis, which builds the Windows installer (packaging/windows/)
  # The tests' stand-in for fbclient.dll: a Winelib bridge to Debian's client
  # (scripts/windows/build-fbclient-bridge.sh), built with winegcc and winebuild
  # (wine64-tools, whose winegcc also builds 32-bit libraries with -m32).
  wine64-tools g++ python3
)
# The bridge is built for the Windows the programs are for, over the Linux
# client of the same word size: for 32-bit Windows, Debian's i386 client and
# Wine libraries (multiarch, beside the amd64 ones) and g++'s 32-bit
# libraries. firebird-dev:i386 cannot stand beside firebird-dev, which the
# build needs: the headers are the same, and the bridge links the i386
# client's library by its path.
case "$triple" in
  x86_64-*) packages+=(libwine-dev libfbclient2) ;;
  i686-*) packages+=(libwine-dev:i386 libfbclient2:i386 g++-multilib) ;;
esac
# The scenarios pin a Windows program's clock with libfaketime, preloaded
# into Wine's processes of either word size.
[ "$triple" = i686-w64-mingw32 ] && packages+=(libfaketime:i386)
# Wine: Debian's packages, unless a Wine is already there (WineHQ's
# packages install it as wine-stable). Programs for 32-bit Windows run on
# Wine's 32-bit side, Debian's wine32 (i386), beside the 64-bit one.
if ! command -v wine >/dev/null 2>&1 && ! command -v wine-stable >/dev/null 2>&1; then
  packages+=(wine wine64)
  [ "$triple" = i686-w64-mingw32 ] && packages+=(wine32:i386)
elif [ "$triple" = i686-w64-mingw32 ] && installed wine; then
  packages+=(wine32:i386)
fi
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    say "these packages are missing and installing them needs root: ${missing[*]}"
    exit 1
  fi
  start=$SECONDS
  export DEBIAN_FRONTEND=noninteractive
  # Another install on the machine (a build of the other Windows) holds
  # dpkg's lock a while: wait for it rather than fail.
  apt_install_opts=(-o DPkg::Lock::Timeout=900)
  # The i386 packages need dpkg to know that architecture (a setting of
  # dpkg's own, which stays: it adds package lists, and removes nothing).
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture to dpkg (Wine's 32-bit side and the i386 Firebird client)"
    dpkg --add-architecture i386
  fi
  say "installing ${missing[*]}"
  # apt-get update waits for no lock of its own: another apt-get that holds
  # the package lists makes it fail at once, so it is tried again a while.
  for attempt in $(seq 1 180); do
    if update_output="$(apt-get "${apt_install_opts[@]}" update -qq 2>&1)"; then break; fi
    if [ "$attempt" -eq 180 ] || ! grep -q "Could not get lock" <<<"$update_output"; then
      printf '%s\n' "$update_output" >&2
      exit 1
    fi
    sleep 5
  done
  # Never at the cost of a package already there: apt stops rather than
  # remove one (the i386 packages stand beside the amd64 ones).
  apt-get "${apt_install_opts[@]}" install -y -qq --no-install-recommends --no-remove \
    "${missing[@]}" >/dev/null
  say "packages installed in $(duration $((SECONDS - start)))"
fi

mkdir -p "$deps/logs"
# One run at a time builds in the cache.
exec 9>"$deps/.lock"
flock 9

# What the static libraries depend on besides their own version: a new
# compiler or C library makes them stale.
toolchain_id="gcc $(package_version "$compiler_package"), mingw-w64 $(package_version "$runtime_package")"

# built NAME-VERSION RECIPE: whether the folder holds a finished build of
# this recipe with this compiler.
built() {
  [ -f "$deps/$1/.built" ] && [ "$(cat "$deps/$1/.built")" = "$2; $toolchain_id" ]
}
# finish NAME-VERSION RECIPE SECONDS: marks the folder finished, records
# the build's duration.
finish() {
  printf '%s; %s\n' "$2" "$toolchain_id" >"$deps/$1/.built"
  echo "$3" >"$deps/$1/.build-seconds"
  printf '%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$1" "$(duration "$3")" >>"$deps/build-times.tsv"
  say "$1 built in $(duration "$3")"
}
# fail NAME-VERSION LOG: says where it broke.
fail() {
  say "building $1 failed; the end of $2:"
  tail -n 30 "$2" >&2
  exit 1
}

# --- private apt configuration for source packages --------------------------

apt_dir="$deps/apt"
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/deb-src.sources"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::State=$apt_dir/state"
  -o "Dir::Cache=$apt_dir/cache"
)

# The machine's own apt sources, as deb-src entries in deb822 form: every
# enabled "deb" entry of the sources list and of the parts folder, with its
# URIs, suites, components and signing keys.
derive_deb_src() {
  local list parts
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
  local one_line=() deb822=()
  [ -f "$list" ] && one_line+=("$list")
  for f in "$parts"*.list; do [ -f "$f" ] && one_line+=("$f"); done
  for f in "$parts"*.sources; do [ -f "$f" ] && deb822+=("$f"); done
  if [ ${#one_line[@]} -gt 0 ]; then
    awk '
      /^[ \t]*deb[ \t]/ {
        sub(/^[ \t]*deb[ \t]+/, "")
        signed = ""; trusted = ""
        if ($0 ~ /^\[/) {
          options = substr($0, 2, index($0, "]") - 2)
          $0 = substr($0, index($0, "]") + 1)
          n = split(options, o, /[ \t]+/)
          for (i = 1; i <= n; i++) {
            if (o[i] ~ /^signed-by=/) signed = substr(o[i], 11)
            if (o[i] ~ /^trusted=/) trusted = substr(o[i], 9)
          }
        }
        if (NF < 2) next
        printf "Types: deb-src\nURIs: %s\nSuites: %s\n", $1, $2
        if (NF > 2) { printf "Components:"; for (i = 3; i <= NF; i++) printf " %s", $i; printf "\n" }
        if (signed != "") printf "Signed-By: %s\n", signed
        if (trusted != "") printf "Trusted: %s\n", trusted
        printf "\n"
      }' "${one_line[@]}"
  fi
  if [ ${#deb822[@]} -gt 0 ]; then
    # Paragraphs: fields with their continuation lines; comments dropped.
    awk '
      function flush(   i, key, types, n, t, is_deb) {
        if (count == 0) return
        is_deb = 0
        n = split(value["types"], t, /[ \t]+/)
        for (i = 1; i <= n; i++) if (t[i] == "deb") is_deb = 1
        if (is_deb && tolower(value["enabled"]) != "no") {
          print "Types: deb-src"
          for (i = 1; i <= count; i++) {
            key = order[i]
            if (key != "types" && key != "architectures" && key != "enabled") printf "%s", text[key]
          }
          print ""
        }
        count = 0; delete value; delete text
      }
      FNR == 1 { flush() }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (count) text[order[count]] = text[order[count]] $0 "\n"; next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        v = substr($0, index($0, ":") + 1); sub(/^[ \t]+/, "", v); sub(/[ \t]+$/, "", v)
        order[++count] = key; value[key] = v; text[key] = $0 "\n"
      }
      END { flush() }' "${deb822[@]}"
  fi
}

derive_deb_src >"$apt_dir/deb-src.sources.new"
if ! grep -q '^Types: deb-src' "$apt_dir/deb-src.sources.new"; then
  say "the machine's apt sources name no deb entry to take the source packages from"
  exit 1
fi
stale=$refresh
cmp -s "$apt_dir/deb-src.sources.new" "$apt_dir/deb-src.sources" || stale=yes
mv "$apt_dir/deb-src.sources.new" "$apt_dir/deb-src.sources"
ls "$apt_dir/state/lists/"*Sources* >/dev/null 2>&1 || stale=yes
[ -n "$(find "$apt_dir/state/lists" -maxdepth 1 -name '*Sources*' -mtime -7 -print -quit)" ] || stale=yes
# As root, apt downloads as the user _apt, which must be able to write there.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown -R _apt:root "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
fi
if [ -n "$stale" ]; then
  say "fetching the source package lists (private apt configuration in $apt_dir)"
  # An entry without source packages fails alone; the sources needed are
  # looked for afterwards.
  apt-get "${apt_opts[@]}" -qq update >"$deps/logs/apt-update.log" 2>&1 ||
    say "apt-get update reported errors (see $deps/logs/apt-update.log)"
fi

# source_version NAME: the version of source package NAME that apt-get
# source would fetch (without its epoch).
source_version() {
  apt-get "${apt_opts[@]}" source --print-uris "$1" 2>/dev/null |
    awk -v p="$1_" '$2 ~ /\.dsc$/ && index($2, p) == 1 { v = substr($2, length(p) + 1); sub(/\.dsc$/, "", v); print v; exit }'
}

# fetch_source NAME VERSION DIR: unpacks source package NAME=VERSION (with
# Debian's patches) into DIR/src.
fetch_source() {
  local name=$1 version=$2 dir=$3
  rm -rf "$dir" && mkdir -p "$dir/download"
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt:root "$dir/download"; fi
  (cd "$dir/download" && apt-get "${apt_opts[@]}" -q source "$name=$version") >>"$dir/fetch.log" 2>&1 ||
    fail "$name-$version" "$dir/fetch.log"
  local unpacked
  unpacked="$(find "$dir/download" -mindepth 1 -maxdepth 1 -type d -name "$name-*" -print -quit)"
  [ -n "$unpacked" ] || fail "$name-$version" "$dir/fetch.log"
  mv "$unpacked" "$dir/src"
}

prefixes=()
jobs=2

# --- libcurl ----------------------------------------------------------------

# FTP, with explicit TLS (AUTH TLS) through Windows' own TLS, Schannel, so
# that no OpenSSL is shipped; the receiver's certificate is checked against
# the system's store, or the CA bundle the settings name. No compression, no
# other protocol but HTTP, which stays compiled in because Debian's FTP code
# calls into it (Curl_bump_headersize); the program allows only FTP at run
# time (CURLOPT_PROTOCOLS_STR). No CA bundle or folder is compiled in:
# Schannel uses the system's store.
curl_options=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DCURL_ENABLE_SSL=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF
  -DCURL_USE_MBEDTLS=OFF -DCURL_USE_WOLFSSL=OFF -DCURL_USE_BEARSSL=OFF -DCURL_USE_NSS=OFF
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF
  -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF
  -DENABLE_UNIX_SOCKETS=OFF
  -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_COOKIES=ON
  -DCURL_DISABLE_DICT=ON -DCURL_DISABLE_FILE=ON -DCURL_DISABLE_GOPHER=ON
  -DCURL_DISABLE_IMAP=ON -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_MQTT=ON -DCURL_DISABLE_POP3=ON
  -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_SMB=ON -DCURL_DISABLE_SMTP=ON
  -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON
)
curl_version="$(source_version curl)"
[ -n "$curl_version" ] || { say "no source package curl in the lists (see $deps/logs/apt-update.log)"; exit 1; }
# Named by its TLS back end too: the folder of an FTP-only build of the same
# version is another library.
curl_id="curl-schannel-$curl_version$folder_suffix"
curl_recipe="cmake ${curl_options[*]}"
if ! built "$curl_id" "$curl_recipe"; then
  say "building $curl_id (about 10 minutes on two busy cores)"
  work="$deps/work/$curl_id"; log="$deps/logs/$curl_id.log"; : >"$log"
  rm -rf "${deps:?}/$curl_id"
  start=$SECONDS
  fetch_source curl "$curl_version" "$work"
  # A program that uploads must link against it with nothing unresolved.
  printf '#include <curl/curl.h>\nint main(void) { CURL *c = curl_easy_init(); curl_easy_perform(c); curl_easy_cleanup(c); return 0; }\n' >"$work/check.c"
  {
    configure_start=$SECONDS &&
    nice -n 10 cmake -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/$curl_id" "${curl_options[@]}" &&
    echo "configured in $((SECONDS - configure_start)) s" &&
    build_start=$SECONDS &&
    nice -n 10 cmake --build "$work/build" -j"$jobs" &&
    echo "built in $((SECONDS - build_start)) s" &&
    # The TLS back end the program's FTP over TLS relies on.
    grep -q '^#define USE_SCHANNEL 1' "$work/build/lib/curl_config.h" &&
    cmake --install "$work/build" &&
    # shellcheck disable=SC2046
    "$triple-gcc-posix" -static -DCURL_STATICLIB -I"$deps/$curl_id/include" "$work/check.c" \
      "$deps/$curl_id/lib/libcurl.a" $(sed -n 's/^Libs.private://p' "$deps/$curl_id/lib/pkgconfig/libcurl.pc") \
      -o "$work/check.exe"
  } >>"$log" 2>&1 || fail "$curl_id" "$log"
  finish "$curl_id" "$curl_recipe" $((SECONDS - start))
  rm -rf "$work"
fi
prefixes+=("$deps/$curl_id")

# --- pugixml ----------------------------------------------------------------

pugixml_version="$(source_version pugixml)"
[ -n "$pugixml_version" ] || { say "no source package pugixml in the lists"; exit 1; }
pugixml_id="pugixml-$pugixml_version$folder_suffix"
pugixml_recipe="g++ -std=c++20 -O2 -c src/pugixml.cpp"
if ! built "$pugixml_id" "$pugixml_recipe"; then
  say "building $pugixml_id"
  work="$deps/work/$pugixml_id"; log="$deps/logs/$pugixml_id.log"; : >"$log"
  prefix="$deps/$pugixml_id"
  rm -rf "$prefix"
  start=$SECONDS
  fetch_source pugixml "$pugixml_version" "$work"
  {
    mkdir -p "$prefix/include" "$prefix/lib" &&
    nice -n 10 "$triple-g++-posix" -std=c++20 -O2 -c "$work/src/src/pugixml.cpp" -o "$work/pugixml.o" &&
    "$triple-ar" rcs "$prefix/lib/libpugixml.a" "$work/pugixml.o" &&
    cp "$work/src/src/pugixml.hpp" "$work/src/src/pugiconfig.hpp" "$prefix/include/"
  } >>"$log" 2>&1 || fail "$pugixml_id" "$log"
  finish "$pugixml_id" "$pugixml_recipe" $((SECONDS - start))
  rm -rf "$work"
fi
prefixes+=("$deps/$pugixml_id")

# --- GoogleTest -------------------------------------------------------------

gtest_options=(-DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON)
gtest_id="googletest-$(package_version googletest)$folder_suffix"
gtest_recipe="cmake ${gtest_options[*]}"
if ! built "$gtest_id" "$gtest_recipe"; then
  say "building $gtest_id"
  work="$deps/work/$gtest_id"; log="$deps/logs/$gtest_id.log"; : >"$log"
  rm -rf "$work" "${deps:?}/$gtest_id"
  start=$SECONDS
  {
    nice -n 10 cmake -S /usr/src/googletest -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/$gtest_id" "${gtest_options[@]}" &&
    nice -n 10 cmake --build "$work/build" -j"$jobs" &&
    cmake --install "$work/build"
  } >>"$log" 2>&1 || fail "$gtest_id" "$log"
  finish "$gtest_id" "$gtest_recipe" $((SECONDS - start))
  rm -rf "$work"
fi
prefixes+=("$deps/$gtest_id")

# --- nlohmann-json ----------------------------------------------------------

# Header-only: Debian's headers and CMake package files, in a folder of
# their own so that the Windows build never looks into /usr/include.
json_id="nlohmann-json-$(package_version nlohmann-json3-dev)$folder_suffix"
json_recipe="copy of /usr/include/nlohmann and /usr/share/cmake/nlohmann_json"
if ! built "$json_id" "$json_recipe"; then
  prefix="$deps/$json_id"
  rm -rf "$prefix"
  start=$SECONDS
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  finish "$json_id" "$json_recipe" $((SECONDS - start))
fi
prefixes+=("$deps/$json_id")

rmdir "$deps/work" 2>/dev/null || true
(IFS=';'; echo "${prefixes[*]}")

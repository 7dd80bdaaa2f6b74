#!/usr/bin/env bash
# Tells whether this machine runs 32-bit programs under Wine: the 32-bit
# executable, its scenarios and service lifecycle, and the setup (a 32-bit
# program). Some machines cannot run any 32-bit (i386) Linux program at all
# ("Exec format error"), and so not Wine's 32-bit side either.
#
#   runs-32bit.sh      prints one line saying which, and why; exit status 0
#                      when 32-bit programs run here, 1 when they do not
#
# The answer is Wine's own 32-bit loader's (/usr/lib/wine/wine --version,
# installed with wine32:i386 by VT_WINDOWS_ARCH=i686 scripts/windows-deps.sh).
# VT_RUN_32BIT=yes or no in the environment is taken as the answer without
# asking (CI asks once and passes its answer on; "no" also shows what a
# machine without 32-bit execution skips).
set -uo pipefail

case "${VT_RUN_32BIT:-}" in
  yes) echo "32-bit programs: run here (VT_RUN_32BIT=yes)"; exit 0 ;;
  no) echo "32-bit programs: not run here (VT_RUN_32BIT=no)"; exit 1 ;;
  "") ;;
  *) echo "runs-32bit: VT_RUN_32BIT is yes, no or unset, not '$VT_RUN_32BIT'" >&2; exit 2 ;;
esac

loader=/usr/lib/wine/wine
if [ ! -x "$loader" ]; then
  echo "32-bit programs: not run here: Wine's 32-bit side ($loader, wine32:i386) is not installed"
  exit 1
fi
output="$("$loader" --version </dev/null 2>&1)"
status=$?
if [ "$status" -eq 0 ] && [[ $output == wine-* ]]; then
  echo "32-bit programs: run here ($loader --version: $output)"
  exit 0
fi
if [ "$status" -eq 126 ]; then
  echo "32-bit programs: not run here: this machine cannot execute a 32-bit (i386) program" \
    "(Exec format error: $loader --version exits 126)"
else
  echo "32-bit programs: not run here: $loader --version failed (exit status $status${output:+: ${output%%$'\n'*}})"
fi
exit 1

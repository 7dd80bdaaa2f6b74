#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for a bounded time with AddressSanitizer and UndefinedBehaviorSanitizer:
#   scripts/fuzz.sh [SECONDS_EACH] [FUZZER...]      (default: 60, all three)
# Each starts from its seed corpus in fuzz/corpus/<name>/ (copied, so the
# repository's corpus stays small); what it finds new stays in
# build-fuzz/corpus/. A crash or a failed check stops the run with its input
# saved as build-fuzz/crash-*; such an input belongs in a regular test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(settings_file log_file document_text)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target fuzzers
source cmake/sanitizer-env.sh

for name in "${fuzzers[@]}"; do
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  cp -n "fuzz/corpus/$name"/* "$corpus"/
  echo "fuzz: $name for ${seconds}s"
  "build-fuzz/fuzz/${name}_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build-fuzz/crash-$name-" \
    "$corpus" 2>"build-fuzz/$name.log" || {
    tail -n 60 "build-fuzz/$name.log" >&2
    echo "fuzz: $name found a failure (build-fuzz/crash-$name-*)" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$name.log" || true
done
echo "fuzz: no failure in ${fuzzers[*]}"

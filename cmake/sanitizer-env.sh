# The sanitizer options of the VT_SANITIZE and VT_FUZZ builds: halt on the
# first report, with the library suppressions of sanitizers.supp. Sourced by
# .ci/run; source it before running ctest in a sanitizer tree by hand.
vt_sanitizer_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# verify_asan_link_order=0: the end-to-end tests pin the clock of the program
# they run with libfaketime in LD_PRELOAD, ahead of the sanitizer's runtime;
# libfaketime intercepts only the clock calls, not the allocator.
export ASAN_OPTIONS="verify_asan_link_order=0:halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$vt_sanitizer_dir/sanitizers.supp:print_suppressions=0"
unset vt_sanitizer_dir

# shellcheck shell=bash
# The options of every ThreadSanitizer run of the suite (the tsan preset):
# scripts/test.sh gives them to the tests, and tsan_suppressions_tests checks
# what they report. Needs ROOT, the checkout's top folder.
#
# Nothing of ours goes unchecked: the suppressions file names only libraries
# we do not build, and only what they do themselves (their own calls of the
# sanitizer's interceptors, their own locks). A longer history keeps the
# stack of a race's earlier access; a lock-order inversion shows where both
# mutexes were taken.
# shellcheck disable=SC2034 # read by the scripts that source this file
ZYK_TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan_suppressions.txt:second_deadlock_stack=1:history_size=7"

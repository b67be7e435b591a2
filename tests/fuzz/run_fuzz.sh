#!/bin/sh
# Runs a fuzz target over its seeds and then for a bounded number of inputs
# in all, as a test: it fails on a crash, a leak, undefined behaviour or an
# input that runs longer than 10 seconds.
#   run_fuzz.sh <fuzz-program> <seed-dir> <runs> <work-dir>
# The inputs the run finds go to <work-dir>/corpus, emptied first, so the
# seeds in the tree stay as they are; a failing input is kept as
# <work-dir>/crash-* (or leak-*, timeout-*) to reproduce it with
# "<fuzz-program> <that file>".
set -eu
program=$1 seeds=$2 runs=$3 work=$4
rm -rf "$work/corpus"
mkdir -p "$work/corpus"
status=0
"$program" -runs="$runs" -max_total_time=120 -timeout=10 -artifact_prefix="$work/" "$work/corpus" "$seeds" ||
  status=$?
rm -rf "$work/corpus"
exit $status

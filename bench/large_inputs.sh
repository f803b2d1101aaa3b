#!/usr/bin/env bash
# Runs the large-input cases of bench/large_inputs.cpp against an optimised build of the
# program (build/bench-release), each with its bounds on time and peak memory. Not part
# of the tests or of CI. It needs about 1.2 GB of free space in $TMPDIR (or /tmp), on
# a file system that can hold a named pipe (one case feeds data_a.txt through one).
#
#   bench/large_inputs.sh [case...]     every case when none is named
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-4}
cmake -S . -B build/bench-release -DCMAKE_BUILD_TYPE=Release -DLINEQ_TESTS=OFF >/dev/null
if ! cmake --build build/bench-release -j"$jobs" --target large_inputs >/dev/null; then
  echo "large_inputs: the build failed (the bench targets need Google Benchmark installed)" >&2
  exit 1
fi
exec build/bench-release/bench/large_inputs "$@"

#!/usr/bin/env bash
# Builds the program and runs every test: first the ordinary build, then the same
# suite built with AddressSanitizer and UndefinedBehaviorSanitizer, where any report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEQ_SANITIZE=ON
cmake --build build/sanitize -j"$jobs"
# A refused heap request must come back as a null pointer, as it does without the
# sanitizers, so that the program can make its own report.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize -j"$jobs" --output-on-failure

# ---- Fuzzing: a short run of each fuzz target from its seed corpus (tests/fuzz/run.sh,
# about a minute); it skips itself with a message where clang's fuzzer runtime is missing.
tests/fuzz/run.sh

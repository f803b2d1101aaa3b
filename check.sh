#!/usr/bin/env bash
# Builds the program and runs every test: first the ordinary build, then the same
# suite built with AddressSanitizer and UndefinedBehaviorSanitizer, where any report
# fails the run, then the solvers' thread test under ThreadSanitizer, then a short run
# of the fuzz targets; then, where the mingw-w64 cross compiler and wine are installed,
# the Windows builds, whose tests run under wine.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
# JOBS limits the parallel compiles and tests on a shared machine.
jobs=${JOBS:-$(nproc)}
SECONDS=0

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure
echo "check.sh: Linux build and tests done after ${SECONDS}s"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEQ_SANITIZE=ON
cmake --build build/sanitize -j"$jobs"
# A refused heap request must come back as a null pointer, as it does without the
# sanitizers, so that the program can make its own report.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize -j"$jobs" --output-on-failure
echo "check.sh: sanitizer build and tests done after ${SECONDS}s"

# ---- ThreadSanitizer: the solver library and its thread test alone (a build of some
# seconds), whose calls from several threads at once must draw no report.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINEQ_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build/tsan -j"$jobs" --target solver_thread_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/solver_thread_test
echo "check.sh: thread test under ThreadSanitizer done after ${SECONDS}s"

# ---- Fuzzing: a short run of each fuzz target from its seed corpus (tests/fuzz/run.sh,
# about a minute); it skips itself with a message where clang's fuzzer runtime is missing.
tests/fuzz/run.sh
echo "check.sh: fuzzing done after ${SECONDS}s"

# ---- Windows builds, under wine -------------------------------------------------------
windows_builds() {
  local cross=x86_64-w64-mingw32-g++-posix
  # The loader and the server themselves, not Debian's wrapper scripts, which would not
  # let the server stay up between the tests.
  local wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64
  local missing=()
  command -v "$cross" >/dev/null || missing+=("$cross (package g++-mingw-w64-x86-64-posix)")
  [ -x "$wine" ] && [ -x "$wineserver" ] || missing+=("$wine and $wineserver (package wine64)")
  [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("/usr/src/googletest (package googletest)")
  if [ ${#missing[@]} -gt 0 ]; then
    echo "check.sh: SKIPPING the Windows builds and their tests: not installed: ${missing[*]}"
    return 0
  fi

  local win=$root/build/windows
  export WINEDEBUG=-all
  export WINEPREFIX=$win/wineprefix
  mkdir -p "$win"
  # The prefix is made once, with every service that its first start launches run to
  # its end, before any test runs.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    "$wineserver" -w
  fi
  # One server for the whole run, started before the build (the discovery of the test
  # cases already runs the test programs) and stopped however the run ends. The warm-up
  # call starts wine's background services with every standard stream on /dev/null:
  # started by a test instead, they would inherit its error stream and keep CTest
  # waiting for it until the timeout.
  trap "'$wineserver' -k >/dev/null 2>&1 || true" EXIT
  "$wineserver" -p </dev/null >/dev/null 2>&1
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1

  cmake -S . -B "$win" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=env;WINEDEBUG=-all;WINEPREFIX=$WINEPREFIX;$wine"
  cmake --build "$win" -j"$jobs"
  # Under wine a process start fails now and then (about once in several thousand, with
  # no error of the program's): a failed test is run once more, and fails the run only
  # when it fails again.
  ctest --test-dir "$win" -j"$jobs" --output-on-failure --repeat until-pass:2
  (cd "$win" && cpack -G ZIP >/dev/null)
  echo "check.sh: Windows builds and tests under wine done after ${SECONDS}s;" \
    "package: $win/lineq-windows-x86_64.zip"
}
windows_builds

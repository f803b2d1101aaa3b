#!/usr/bin/env bash
# Builds the fuzz targets with clang (build/fuzz) and runs each of them from its
# committed seed corpus (tests/fuzz/corpus/<target>), then replays the program
# target's corpus against the real executable of the fuzz build.
#
#   tests/fuzz/run.sh [reader] [program]     both targets when none is named
#
# By default each target runs a fixed number of executions with a fixed seed, which
# is what CI does: about a minute in all after the build. The environment changes that:
#   FUZZ_TIME=<seconds>     run each target for this long instead (a longer run)
#   FUZZ_READER_RUNS=<n>    executions of the reader target (default 100000)
#   FUZZ_PROGRAM_RUNS=<n>   executions of the program target (default 1600)
#   FUZZ_SEED=<n>           the fuzzer's seed (default 1; 0 picks one at random); with
#                           several workers each gets its own seed derived from it
#   FUZZ_WORKERS=<n>        parallel fuzzing processes per target (default 1), sharing
#                           the corpus; each runs the whole budget
#   JOBS=<n>                parallel compiles (default: the processors, at most 4)
# Inputs that the fuzzers add go to build/fuzz/corpus/<target> and are kept there for
# the next run; a finding is written to build/fuzz/findings/ and fails the script.
# Where clang or its fuzzer runtime is missing the script says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

cxx=${FUZZ_CXX:-}
if [[ -z $cxx ]]; then
  for c in clang++ clang++-14 clang++-15 clang++-16; do
    if command -v "$c" >/dev/null 2>&1; then cxx=$c; break; fi
  done
fi
if [[ -z $cxx ]]; then
  echo "fuzz: skipped: clang++ is not installed"
  exit 0
fi
probe=$(mktemp -d)
running=()  # fuzzer processes still at work, stopped if the script is
trap 'for p in "${running[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
  >"$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  echo "fuzz: skipped: $cxx cannot link a fuzz target (is clang's fuzzer runtime, libclang-rt-dev, installed?)"
  exit 0
fi

targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(reader program)
jobs=${JOBS:-$(nproc)}
((jobs > 4)) && jobs=4
build=$root/build/fuzz

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLINEQ_FUZZ=ON -DLINEQ_TESTS=OFF -DLINEQ_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/%/_fuzz}" lineq_utf8

mkdir -p "$build/findings" "$build/tmp"
# The program target's scratch directories, which an interrupted run leaves behind.
export TMPDIR=$build/tmp
seed=${FUZZ_SEED:-1}
workers=${FUZZ_WORKERS:-1}
status=0

# The seed of worker k (from 0): worker 0 takes FUZZ_SEED itself, so that one worker
# runs as it always did; each further one a seed of its own, spread over the 32-bit
# range away from those of nearby FUZZ_SEED values. 0 stays 0: the fuzzer then picks
# one from the time and its process number, which differ from worker to worker.
worker_seed() {
  local k=$1
  if ((seed == 0 || k == 0)); then echo "$seed"; return; fi
  local s=$(((seed + k * 2654435761) % 4294967296))
  ((s == 0)) && s=1
  echo "$s"
}

# fuzz <target> <runs> <max_len> [fuzzer options...]
# With FUZZ_WORKERS=n, n fuzzer processes share the corpus directory, each with its own
# seed and log (build/fuzz/<target>.<k>.log), each running the whole budget; the first
# finding stops the others.
fuzz() {
  local target=$1 runs=$2 max_len=$3
  shift 3
  local corpus=$build/corpus/$target
  mkdir -p "$corpus"
  local budget=(-runs="$runs")
  [[ -n ${FUZZ_TIME:-} ]] && budget=(-max_total_time="$FUZZ_TIME")
  local logs=() pids=() seeds=() k
  for ((k = 0; k < workers; k++)); do
    local log=$build/$target.log
    ((workers > 1)) && log=$build/$target.$k.log
    logs+=("$log")
    seeds+=("$(worker_seed "$k")")
  done
  echo "fuzz: $target: ${budget[*]} from tests/fuzz/corpus/$target, seed ${seeds[*]}"
  SECONDS=0
  for ((k = 0; k < workers; k++)); do
    (cd "$build" && exec "$build/tests/fuzz/${target}_fuzz" "${budget[@]}" -seed="${seeds[k]}" \
      -max_len="$max_len" "$@" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -dict="$root/tests/fuzz/$target.dict" -artifact_prefix="$build/findings/$target-" \
      "$corpus" "$root/tests/fuzz/corpus/$target" >"${logs[k]}" 2>&1) &
    pids+=($!)
  done
  running=("${pids[@]}")
  local failed= ended p
  while ((${#running[@]} > 0)); do
    if wait -n -p ended "${running[@]}"; then
      running=($(for p in "${running[@]}"; do [[ $p == "$ended" ]] || echo "$p"; done))
      continue
    fi
    for ((k = 0; k < workers; k++)); do
      if [[ ${pids[k]} == "$ended" ]]; then failed=${logs[k]}; fi
    done
    # A finding ends the run: the other workers are stopped, each by its own number.
    for p in "${running[@]}"; do
      if [[ $p != "$ended" ]]; then kill "$p" 2>/dev/null || true; fi
    done
    wait "${pids[@]}" 2>/dev/null || true
    running=()
  done
  if [[ -n $failed ]]; then
    echo "fuzz: $target: FINDING (log: ${failed#"$root"/})"
    grep -E '^(program_fuzz|reader_fuzz):|SUMMARY|Test unit written' "$failed" || tail -n 30 "$failed"
    echo "fuzz: reproduce with: $build/tests/fuzz/${target}_fuzz <the test unit above>"
    status=1
    return
  fi
  local executions
  executions=$(cat "${logs[@]}" | awk '/^stat::number_of_executed_units/ {n += $2} END {print n + 0}')
  echo "fuzz: $target: $executions executions, $(ls "$corpus" | wc -l) inputs kept, ${SECONDS}s, no finding"
}

for t in "${targets[@]}"; do
  case $t in
    reader) fuzz reader "${FUZZ_READER_RUNS:-100000}" 1024 ;;
    # The program target's whole layout from the start (program_fuzz.cpp: standard input
    # 1024, two data files 200 each, options 4 and three separators), not the short
    # inputs that libFuzzer's length control would keep it at.
    program) fuzz program "${FUZZ_PROGRAM_RUNS:-1600}" 1431 -len_control=0 ;;
    *) echo "fuzz: no target $t (reader, program)"; exit 2 ;;
  esac
done

# The program target's inputs once more, each run by the real executable.
if [[ " ${targets[*]} " == *" program "* && $status == 0 ]]; then
  echo "fuzz: program: replaying the corpus against the real executable"
  if ! (cd "$build" && LINEQ_FUZZ_PROGRAM="$build/driver/lineq_utf8" "$build/tests/fuzz/program_fuzz" -runs=0 \
      -timeout=60 -artifact_prefix="$build/findings/replay-" "$build/corpus/program" \
      "$root/tests/fuzz/corpus/program" >"$build/replay.log" 2>&1); then
    echo "fuzz: replay: FINDING (log: build/fuzz/replay.log)"
    grep -E '^program_fuzz:|SUMMARY|Test unit written' "$build/replay.log" || tail -n 30 "$build/replay.log"
    status=1
  else
    count=$(($(ls "$build/corpus/program" | wc -l) + $(ls "$root/tests/fuzz/corpus/program" | wc -l)))
    echo "fuzz: replay: $count inputs, no finding"
  fi
fi
exit $status

#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, runs every target for the given seconds on a
# scratch copy of its corpus (all at once), and prints per target the
# executions, the corpus size at the end and the findings.
# Exits non-zero when anything was found.
#
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
#   KV_FUZZ_FORK="N [target=M...]"   libFuzzer's fork mode: N worker processes
#       for every target, M for the named ones (0: one plain process, the default)
#   KV_FUZZ_RESUME=1   go on from the corpus of the previous run in build-fuzz/run
#
# The committed corpora are only read. Each run's corpus, log and findings
# stay in build-fuzz/run/<target>/ (findings in findings/: crash-*, leak-*,
# timeout-*, oom-*). An input worth keeping goes into
# tests/fuzz/<target>/corpus/ by hand, as regress-<what>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [seconds per target] [target...]" >&2
  exit 2
fi
fork_default=0
declare -A fork_of=()
for item in ${KV_FUZZ_FORK:-0}; do
  case $item in
    *=*) fork_of[${item%%=*}]=${item#*=} ;;
    *) fork_default=$item ;;
  esac
done

# Per target: the longest input worth trying. The paperinf reader holds its
# whole file in memory, so its inputs stay small.
declare -A max_len=(
  [rc_file]=4096
  [capability_file]=4096
  [printconf]=4096
  [paperinf]=4096
  [paper_geometry]=4096
  [ppm_header]=1024
  [job_loop]=4096
  [line_encoder]=1024
  [inspect]=16384
  [raster_pages]=65536
  [rastertokv_job]=65536
)
# Per target: the largest single allocation allowed, in MB (default 2048).
# libcups sizes its line buffer from the raster header it reads.
declare -A malloc_mb=(
  [raster_pages]=8192
  [rastertokv_job]=8192
)
all_targets=(rc_file capability_file printconf paperinf paper_geometry ppm_header job_loop line_encoder inspect
             raster_pages rastertokv_job)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  if [ -z "${max_len[$target]+set}" ]; then
    echo "unknown target $target (targets: ${all_targets[*]})" >&2
    exit 2
  fi
  fork=${fork_of[$target]:-$fork_default}
  if ! [[ "$fork" =~ ^[0-9]+$ ]]; then
    echo "KV_FUZZ_FORK: \"$fork\" is not a number of workers" >&2
    exit 2
  fi
done

scripts/install_deps.sh clang-14 libclang-rt-14-dev
build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# The targets write their scratch files under TMPDIR: memory-backed where
# there is such a folder, since kvprintconf syncs every file it writes.
scratch_base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/kvfuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run_root=$PWD/$build/run
pids=()
for target in "${targets[@]}"; do
  dir=$run_root/$target
  if [ "${KV_FUZZ_RESUME:-0}" = 1 ] && [ -d "$dir/corpus" ]; then
    rm -rf "$dir/findings" "$dir/log" "$dir/status"
  else
    rm -rf "$dir"
  fi
  mkdir -p "$dir/corpus" "$dir/findings" "$scratch/$target"
  cp tests/fuzz/"$target"/corpus/* "$dir/corpus/"
  options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10
           -rss_limit_mb=2048 -malloc_limit_mb="${malloc_mb[$target]:-2048}" -detect_leaks=1 -print_final_stats=1
           -close_fd_mask=3 -artifact_prefix="$dir/findings/")
  [ -f tests/fuzz/"$target".dict ] && options+=(-dict="$PWD/tests/fuzz/$target.dict")
  fork=${fork_of[$target]:-$fork_default}
  [ "$fork" -gt 0 ] && options+=(-fork="$fork")
  (
    cd "$dir"
    TMPDIR=$scratch/$target ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$OLDPWD/$build/tests/fuzz/fuzz_$target" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1
    echo $? >"$dir/status"
  ) &
  pids+=($!)
done
echo "fuzzing ${#targets[@]} targets for $seconds s each..."
for pid in "${pids[@]}"; do
  wait "$pid" || true
done

found=0
printf '%-16s %12s %9s %8s  %s\n' target executions exec/s corpus findings
for target in "${targets[@]}"; do
  dir=$run_root/$target
  log=$dir/log
  # Plain runs print final stats; fork mode reports its running totals.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ -z "$execs" ]; then
    # "#<executions>: cov: ... time: <seconds>s job: ..." (its exec/s is the last job's)
    last=$(grep -E '^#[0-9]+: ' "$log" | tail -1 || true)
    execs=$(echo "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
    elapsed=$(echo "$last" | sed -n 's/.* time: \([0-9]*\)s.*/\1/p')
    if [ -n "$execs" ] && [ "${elapsed:-0}" -gt 0 ]; then
      rate=$((execs / elapsed))
    fi
  fi
  corpus=$(find "$dir/corpus" -type f | wc -l)
  findings=$(cd "$dir/findings" && ls -1 2>/dev/null | grep -E '^(crash|leak|timeout|oom)-' || true)
  status=$(cat "$dir/status" 2>/dev/null || echo "?")
  summary=none
  if [ -n "$findings" ]; then
    summary=$(echo "$findings" | tr '\n' ' ')
    found=1
  elif [ "$status" != 0 ]; then
    summary="fuzzer exited with status $status, see $log"
    found=1
  fi
  printf '%-16s %12s %9s %8s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "$corpus" "$summary"
done
if [ "$found" -ne 0 ]; then
  echo "findings under $run_root/<target>/findings; logs in $run_root/<target>/log"
  exit 1
fi
echo "nothing found"

#!/usr/bin/env bash
# Static analysis of the driver's code: clang-tidy with the checks in
# .clang-tidy and cppcheck, over src_header/, filter/, printconf/, cups/,
# printer-app/, tools/, tests/fuzz/ (sources and the headers they include) and
# scripts/bench_tool.cpp. Prints every finding and exits 1 when there is one;
# exits 2 when an analyser could not run at all. The GoogleTest suites are
# not analysed.
# Full logs: build-analysis/static-analysis/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install_deps.sh clang-14 clang-tidy-14 cppcheck libpng-dev
jobs=$(nproc)
build=build-analysis
logs=$build/static-analysis

# The compile commands of every translation unit the build knows. Configuring
# is enough: nothing is generated at build time. clang++'s commands are the
# ones clang-tidy reads without surprises.
mkdir -p "$build"
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "static analysis: configuring $build failed" >&2
  exit 2
fi
database=$build/compile_commands.json

# The files are taken from the tree, not from the build, so a source that the
# build does not know is analysed all the same.
analysed_dirs=(src_header filter printconf cups printer-app tools tests/fuzz)
mapfile -t sources < <(
  for dir in "${analysed_dirs[@]}"; do
    if [ -d "$dir" ]; then find "$dir" -maxdepth 1 -name '*.cpp'; fi
  done | sort
  echo scripts/bench_tool.cpp
)
# Headers count when they are in one of the analysed folders.
header_filter="^$(printf '%s' "$root" | sed 's/[][\\.*^$()+?{}|]/\\&/g')/(src_header|filter|printconf|cups|printer-app|tools|tests/fuzz|scripts)/"
# The project's own include folders, as the build passes them.
mapfile -t includes < <(grep -o -- "-I$root/[^ \"]*" "$database" | sort -u)
# Flags for a source that has no compile command (scripts/bench_tool.cpp is
# built by scripts/bench.sh alone).
fallback_flags=(-std=c++20 "${includes[@]}")

rm -rf "$logs"
mkdir -p "$logs"

tidy_one() {  # source: writes <log>.out, <log>.err and <log>.rc
  local source=$1 log rc=0
  log=$logs/$(echo "$source" | tr / _)
  local command=(clang-tidy-14 --quiet --warnings-as-errors='*' --header-filter="$header_filter")
  if grep -qF "\"file\": \"$root/$source\"" "$database"; then
    command+=(-p "$build" "$root/$source")
  else
    command+=("$root/$source" -- "${fallback_flags[@]}")
  fi
  "${command[@]}" >"$log.out" 2>"$log.err" || rc=$?
  echo "$rc" >"$log.rc"
}

start=$SECONDS
echo "== clang-tidy: ${#sources[@]} translation units, $jobs jobs"
running=0
for source in "${sources[@]}"; do
  tidy_one "$source" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

# A header's finding is reported by every source that includes it: each is
# printed once, with its notes and code lines.
tidy_findings=0
tidy_broken=0
for source in "${sources[@]}"; do
  log=$logs/$(echo "$source" | tr / _)
  rc=$(cat "$log.rc")
  if [ "$rc" -ne 0 ] && ! grep -qE '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log.out"; then
    echo "clang-tidy failed on $source without a finding (exit $rc):" >&2
    cat "$log.err" >&2
    tidy_broken=1
  fi
done
for source in "${sources[@]}"; do
  cat "$logs/$(echo "$source" | tr / _).out"
done | sed "s|^$root/||" | awk '
  /^[^ ]+:[0-9]+:[0-9]+: (warning|error):/ { show = !seen[$0]++; if (show) count++ }
  show { print }
  END { print count + 0 > "/dev/stderr" }
' 2>"$logs/tidy_count" | tee "$logs/clang-tidy.txt"
tidy_findings=$(cat "$logs/tidy_count")
echo "clang-tidy: $tidy_findings findings ($((SECONDS - start)) s)"

start=$SECONDS
echo "== cppcheck: ${#sources[@]} translation units"
mkdir -p "$build/cppcheck"
cppcheck_rc=0
cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr \
  --library=posix --library=zlib --error-exitcode=3 --quiet -j "$jobs" \
  --cppcheck-build-dir="$build/cppcheck" "${includes[@]}" \
  --template='{file}:{line}:{column}: {severity}: {message} [{id}]\n{code}' \
  "${sources[@]}" >"$logs/cppcheck.out" 2>"$logs/cppcheck.txt" || cppcheck_rc=$?
cat "$logs/cppcheck.txt"
cppcheck_findings=$(grep -cE '^[^ ]+:[0-9]+:[0-9]+: [a-z]+: ' "$logs/cppcheck.txt" || true)
echo "cppcheck: $cppcheck_findings findings ($((SECONDS - start)) s)"
cppcheck_broken=0
if [ "$cppcheck_rc" -ne 0 ] && [ "$cppcheck_rc" -ne 3 ]; then
  echo "cppcheck failed (exit $cppcheck_rc):" >&2
  cat "$logs/cppcheck.out" >&2
  cppcheck_broken=1
fi

if [ "$tidy_broken" -ne 0 ] || [ "$cppcheck_broken" -ne 0 ]; then
  echo "static analysis: an analyser could not run" >&2
  exit 2
fi
if [ "$tidy_findings" -ne 0 ] || [ "$cppcheck_findings" -ne 0 ] || [ "$cppcheck_rc" -ne 0 ]; then
  echo "static analysis: $tidy_findings clang-tidy and $cppcheck_findings cppcheck findings" >&2
  exit 1
fi
echo "static analysis: no findings"

#!/usr/bin/env bash
# Benchmarks rasterfilter on 600-dpi A4 pages (not a test: it prints figures).
# Pages: the text and the colour graphics page of scripts/testpage.ps and an
# empty page, rendered by Ghostscript, and a photograph-like page; each job
# runs in colour and in Mono with the input fed through a pipe. For each job
# it prints the filter's wall time and peak memory, the floor (reading the
# same input alone through a pipe plus deflating the same PWG Raster stream
# alone with the same zlib settings) and the time of the same job written the
# plain libcups way. Then the photo pages with KV_DEFLATE_THREADS at 1, 2, 4,
# 8 and all cores, with peak memory. Best of RUNS runs (default 3).
# Then scripts/bench_cups.sh: PDF to printer stream through the CUPS filter
# chain against the stock driverless path.
# BASE=<build folder> (of other code, with rasterfilter, rastertokv and its
# PPD built) compares it in the same run: every filter job runs with its
# rasterfilter too, in turn within each round (the base_s columns), and the
# CUPS chain is measured with its rastertokv after this tree's.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh ghostscript cups-filters
runs=${RUNS:-3}
build=build-bench
out=out/bench
mkdir -p "$out"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target rasterfilter bench_tool >/dev/null
tool=$build/bench_tool
filter=$build/rasterfilter
base=${BASE:-}
if [ -n "$base" ] && [ ! -x "$base/rasterfilter" ]; then
  echo "BASE=$base has no rasterfilter" >&2
  exit 1
fi

# The sample model's A4 entry is what Ghostscript renders for A4 at 600 dpi.
read -r width height < <(awk '$1 == "A4:" { print $2, $3 }' models/Sample/inf/paperinf600)
page_bytes=$((width * height * 3))

render() {  # output.ppm, PostScript from standard input or a file
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA -o "$@"
}
if [ ! -s "$out/photo.ppm" ]; then
  echo "Rendering the pages ..."
  render "$out/testpage-%d.ppm" scripts/testpage.ps
  mv "$out/testpage-1.ppm" "$out/text.ppm"
  mv "$out/testpage-2.ppm" "$out/graphics.ppm"
  echo showpage | render "$out/white.ppm" -
  "$tool" photo "$out/photo.ppm" "$width" "$height"
fi
for page in text graphics white photo; do
  size=$(stat -c %s "$out/$page.ppm")
  if [ "$size" -lt "$page_bytes" ]; then
    echo "$out/$page.ppm is not a ${width} x ${height} page" >&2
    exit 1
  fi
done

for mode in Auto Mono; do
  sed "s/^KVMonoColor=.*/KVMonoColor=$mode/" models/Sample/inf/kvSamplerc > "$out/kvSamplerc.$mode"
done

. scripts/bench_timing.sh
# The fixed amount a compression thread may add: its chunks in flight (input,
# dictionary, output) and its zlib state.
per_thread=$((2 * 1024 * 1024))
limit=$((page_bytes + 16 * 1024 * 1024))
filter_env=(env KV_PRINTERS_DIR="$PWD/models")

# One run of a filter job: "<wall seconds> <peak RSS bytes>".
filter_once() {  # input output rc [threads [filter]]
  "${filter_env[@]}" KV_DEFLATE_THREADS="${4:-}" "$tool" run "$1" "$2" "${5:-$filter}" \
    -pi models/Sample/inf/paperinf600 -rc "$3" 2>/dev/null
}
# The same with the base build's filter: its wall seconds, or 0 without BASE.
base_once() {  # input output rc [threads]
  if [ -n "$base" ]; then filter_once "$1" "$2" "$3" "${4:-}" "$base/rasterfilter" | cut -d' ' -f1; else echo 0; fi
}
max() { sort -g | tail -n 1; }

# The machine's speed drifts: every measurement of a job runs in turn within
# each round, so the best of each comes from the same stretch of time.
echo "== the filter on the spooler's pipe, one compression thread (best of $runs)"
printf '%-15s %9s %9s %9s %9s %7s %5s %7s %9s %7s %9s %9s %7s %7s\n' \
  job filter_s floor_s read_s deflate_s ratio aim strict libcups_s vs_cups peak_MiB limit_MiB base_s vs_base
for page in text graphics white photo; do
  for mode in Auto Mono; do
    input=$out/$page.ppm
    job=$out/$page-$mode.prn
    stream=$out/$page-$mode.pwg
    filter_once "$input" "$job" "$out/kvSamplerc.$mode" >/dev/null  # warm-up; its stream is the one deflated
    "$tool" extract "$job" "$stream"
    kind=$([ "$mode" = Mono ] && echo mono || echo colour)
    filter_times=() peaks=() read_times=() small_times=() deflate_times=() cups_times=() base_times=()
    for _ in $(seq "$runs"); do
      read -r w rss < <(filter_once "$input" "$job" "$out/kvSamplerc.$mode")
      filter_times+=("$w") peaks+=("$rss")
      base_times+=("$(base_once "$input" "$out/$page-$mode.base.prn" "$out/kvSamplerc.$mode")")
      read -r r _ < <("$tool" run "$input" /dev/null "$tool" sink "$page_bytes")
      read_times+=("$r")
      read -r r _ < <("$tool" run "$input" /dev/null "$tool" sink 131072)
      small_times+=("$r")
      read -r d _ < <("$tool" deflate "$stream")
      deflate_times+=("$d")
      read -r c _ < <("$tool" run "$input" "$out/$page-$mode.cups.gz" "$tool" cupswrite "$kind")
      cups_times+=("$c")
    done
    f=$(printf '%s\n' "${filter_times[@]}" | best)
    peak=$(printf '%s\n' "${peaks[@]}" | max)
    r=$(printf '%s\n' "${read_times[@]}" | best)
    sr=$(printf '%s\n' "${small_times[@]}" | best)
    d=$(printf '%s\n' "${deflate_times[@]}" | best)
    c=$(printf '%s\n' "${cups_times[@]}" | best)
    b=$(printf '%s\n' "${base_times[@]}" | best)
    aim=1.15
    [ "$page" = photo ] && aim=$([ "$mode" = Mono ] && echo 1.05 || echo 1.03)
    awk -v label="$page/$kind" -v f="$f" -v r="$r" -v sr="$sr" -v d="$d" -v c="$c" -v aim="$aim" \
      -v peak="$peak" -v limit="$limit" -v b="$b" 'BEGIN {
      printf "%-15s %9.3f %9.3f %9.3f %9.3f %7.2f %5.2f %7.2f %9.3f %7.2f %9.1f %9.1f", label, f, r + d, r, d,
             f / (r + d), aim, f / (sr + d), c, f / c, peak / 1048576, limit / 1048576
      if (b > 0) printf " %7.3f %7.2f", b, f / b
      printf "\n" }'
    rm -f "$stream" "$out/$page-$mode.cups.gz" "$out/$page-$mode.base.prn"
  done
done
echo "ratio = filter / floor; floor = a program that only reads the input from the same pipe into a page"
echo "buffer (widened like the filter's) + deflating the same PWG stream alone with the same zlib settings;"
echo "strict = filter / (reading into a 128 KiB buffer that stays in the cache + deflating): a bound no"
echo "program that holds the page can reach; vs_cups = filter / the same job written with libcups"
echo "(cupsRasterWritePixels line by line, then the same deflate)."
[ -z "$base" ] || echo "base_s = the same job with BASE's filter, in the same rounds; vs_base = filter / base."

cores=$(nproc)
echo
echo "== photo pages with KV_DEFLATE_THREADS, on $cores cores (best of $runs)"
printf '%-15s %8s %9s %8s %9s %9s %7s %12s\n' job threads filter_s speedup peak_MiB limit_MiB base_s base_speedup
thread_counts=(1 2 4 8 auto)
for mode in Auto Mono; do
  kind=$([ "$mode" = Mono ] && echo mono || echo colour)
  declare -A thread_times=() thread_peaks=() base_thread_times=()
  for _ in $(seq "$runs"); do
    for threads in "${thread_counts[@]}"; do
      read -r w rss < <(filter_once "$out/photo.ppm" "$out/photo-$mode-$threads.prn" "$out/kvSamplerc.$mode" "$threads")
      thread_times[$threads]+="$w "
      thread_peaks[$threads]+="$rss "
      base_thread_times[$threads]+="$(base_once "$out/photo.ppm" "$out/photo-$mode-base.prn" "$out/kvSamplerc.$mode" "$threads") "
    done
  done
  "$tool" extract "$out/photo-$mode-1.prn" "$out/single.pwg"
  single=$(printf "%s\n" ${thread_times[1]} | best)
  base_single=$(printf "%s\n" ${base_thread_times[1]} | best)
  for threads in "${thread_counts[@]}"; do
    f=$(printf "%s\n" ${thread_times[$threads]} | best)
    peak=$(printf "%s\n" ${thread_peaks[$threads]} | max)
    b=$(printf "%s\n" ${base_thread_times[$threads]} | best)
    n=$([ "$threads" = auto ] && echo "$cores" || echo "$threads")
    awk -v label="photo/$kind" -v t="$threads" -v n="$n" -v f="$f" -v s="$single" -v peak="$peak" \
      -v limit="$((limit + per_thread * n))" -v b="$b" -v bs="$base_single" 'BEGIN {
      printf "%-15s %8s %9.3f %8.2f %9.1f %9.1f", label, (t == "auto" ? "auto=" n : t), f, s / f,
             peak / 1048576, limit / 1048576
      if (b > 0) printf " %7.3f %12.2f", b, bs / b
      printf "\n" }'
    # The same content on every number of threads.
    if [ "$threads" != 1 ]; then
      "$tool" extract "$out/photo-$mode-$threads.prn" "$out/threaded.pwg"
      cmp -s "$out/threaded.pwg" "$out/single.pwg" || { echo "photo/$kind on $threads threads: content differs" >&2; exit 1; }
    fi
  done
  unset thread_times thread_peaks base_thread_times
  rm -f "$out"/photo-"$mode"-*.prn "$out/threaded.pwg" "$out/single.pwg"
done
echo "speedup = one thread / these threads; limit = one page + 16 MiB + 2 MiB a thread; aim: colour at least 6 on 8 or more cores."
[ -z "$base" ] || echo "base_s, base_speedup: the same with BASE's filter, in the same rounds."
echo

# The whole print path: PDF through the CUPS filter chain, against the stock
# path of a driverless PWG printer (BENCH_CUPS=0 leaves it out).
if [ "${BENCH_CUPS:-1}" != 0 ]; then
  BUILD=$build RUNS=$runs scripts/bench_cups.sh
  if [ -n "$base" ]; then
    echo
    echo "== the same with BASE=$base"
    BUILD=$(realpath --relative-to=. "$base") RUNS=$runs scripts/bench_cups.sh
  fi
fi

# The printer application: a PDF page through it against the same page
# through the CUPS filter chain (BENCH_APP=0 leaves it out).
[ "${BENCH_APP:-1}" = 0 ] || BUILD=$build RUNS=$runs scripts/bench_app.sh

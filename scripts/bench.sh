#!/usr/bin/env bash
# Benchmarks rasterfilter on 600-dpi A4 pages (not a test: it prints figures).
# Pages: the text and the colour graphics page of scripts/testpage.ps and an
# empty page, rendered by Ghostscript, and a photograph-like page; each job
# runs in colour and in Mono with the input fed through a pipe. For each job
# it prints the filter's wall time and peak memory and the floor: reading
# the same input alone through a pipe plus deflating the same PWG Raster
# stream alone with the same zlib settings. Best of RUNS runs (default 3).
# Then scripts/bench_cups.sh: PDF to printer stream through the CUPS filter
# chain against the stock driverless path.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh ghostscript cups-filters
runs=${RUNS:-3}
build=build-bench
out=out/bench
mkdir -p "$out"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target rasterfilter >/dev/null
c++ -O2 -std=c++20 -o "$build/bench_tool" scripts/bench_tool.cpp -lz
tool=$build/bench_tool
filter=$build/rasterfilter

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

best() { sort -g | head -n 1; }
limit=$((page_bytes + 16 * 1024 * 1024))

printf '%-15s %9s %9s %9s %9s %7s %10s %10s\n' job filter_s floor_s read_s deflate_s ratio peak_MiB limit_MiB
for page in text graphics white photo; do
  for mode in Auto Mono; do
    input=$out/$page.ppm
    job=$out/$page-$mode.prn
    stream=$out/$page-$mode.pwg
    filter_times=()
    peak=0
    for _ in $(seq "$runs"); do
      read -r wall rss < <(KV_PRINTERS_DIR=$PWD/models "$tool" run "$input" "$job" "$filter" \
        -pi models/Sample/inf/paperinf600 -rc "$out/kvSamplerc.$mode" 2>/dev/null)
      filter_times+=("$wall")
      [ "$rss" -gt "$peak" ] && peak=$rss
    done
    "$tool" extract "$job" "$stream"
    read_times=() deflate_times=()
    for _ in $(seq "$runs"); do
      read_times+=("$("$tool" read "$input" "$page_bytes")")
      read -r d _ < <("$tool" deflate "$stream")
      deflate_times+=("$d")
    done
    f=$(printf '%s\n' "${filter_times[@]}" | best)
    r=$(printf '%s\n' "${read_times[@]}" | best)
    d=$(printf '%s\n' "${deflate_times[@]}" | best)
    label=$page/$([ "$mode" = Mono ] && echo mono || echo colour)
    awk -v label="$label" -v f="$f" -v r="$r" -v d="$d" -v peak="$peak" -v limit="$limit" 'BEGIN {
      printf "%-15s %9.3f %9.3f %9.3f %9.3f %7.2f %10.1f %10.1f\n", label, f, r + d, r, d, f / (r + d),
             peak / 1048576, limit / 1048576 }'
    rm -f "$stream"
  done
done
echo "ratio = filter / floor; aim: at most 1.3 (photo 1.05); peak memory at most limit (one page + 16 MiB)."

# The whole print path: PDF through the CUPS filter chain, against the stock
# path of a driverless PWG printer.
BUILD=$build RUNS=$runs scripts/bench_cups.sh

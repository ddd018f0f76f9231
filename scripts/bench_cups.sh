#!/usr/bin/env bash
# End-to-end benchmark (not a test: it prints figures): documents as PDF to
# the printer stream through the CUPS filter chain, against the stock path a
# driverless PWG printer gets on the same machine. Both run cups-filters'
# pdftopdf and the Ghostscript rasterizer at 600 dpi on A4; then
#   driver:      gstoraster (PWG Raster)  | rastertokv (PJL + gzip PWG Raster)
#   driver_cups: gstoraster (CUPS raster) | rastertokv
#   stock:       gstoraster (PWG Raster)  | gzip
# The driver's PPD offers both inputs; cupsd picks the cheaper, PWG Raster
# (compressed lines), for what gstoraster rasterizes: that is the driver's
# chain. Documents: the text and the colour graphics page of
# scripts/testpage.ps and a photograph-like page. Prints seconds and pages
# per minute, best of RUNS runs (default 3), and the peak memory of
# rastertokv. Called by scripts/bench.sh; needs its build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-3}
build=${BUILD:-build-bench}
out=out/bench
filters=/usr/lib/cups/filter
mkdir -p "$out"

cmake --build "$build" -j "$(nproc)" --target rasterfilter kvprintconf_links rastertokv ppds >/dev/null
export PPD=$PWD/$build/ppd/kvSample.ppd KV_PRINTERS_DIR=$PWD/models KV_BIN_DIR=$PWD/$build
unset TITLE OWNER PASSWORD OUTPUTTRAY

. scripts/bench_documents.sh

memory() {  # file command...: runs the command; its peak RSS (KiB) into file, with GNU time
  local file=$1
  shift
  if [ -x /usr/bin/time ]; then /usr/bin/time -f %M -o "$file" "$@"; else "$@"; fi
}
driver_chain() {  # pdf output [raster type]
  "$filters/pdftopdf" 1 bench bench 1 "" "$1" 2>/dev/null |
    FINAL_CONTENT_TYPE=${3:-image/pwg-raster} "$filters/gstoraster" 1 bench bench 1 "" 2>/dev/null |
    memory "$2.rss" "$build/cups/rastertokv" 1 bench bench 1 "" >"$2" 2>/dev/null
}
driver_cups_chain() {  # pdf output
  driver_chain "$1" "$2" application/vnd.cups-raster
}
stock_chain() {  # pdf output
  "$filters/pdftopdf" 1 bench bench 1 "" "$1" 2>/dev/null |
    FINAL_CONTENT_TYPE=image/pwg-raster "$filters/gstoraster" 1 bench bench 1 "" 2>/dev/null |
    gzip -6 >"$2"
}
. scripts/bench_timing.sh

echo "== end to end, PDF to printer stream, 600 dpi A4 (best of $runs)"
printf '%-10s %10s %10s %10s %10s %7s %9s %9s %9s\n' document driver_s stock_s driver_ppm stock_ppm ratio \
  cups_s cups_ratio peak_MiB
for doc in text graphics photo; do
  driver=() stock=() cups=() peak=0
  for _ in $(seq "$runs"); do
    driver+=("$(seconds driver_chain "$out/$doc.pdf" "$out/$doc-driver.prn")")
    stock+=("$(seconds stock_chain "$out/$doc.pdf" "$out/$doc-stock.pwg.gz")")
    cups+=("$(seconds driver_cups_chain "$out/$doc.pdf" "$out/$doc-driver-cups.prn")")
    for rss in "$out/$doc-driver.prn.rss" "$out/$doc-driver-cups.prn.rss"; do
      kib=$(tail -n 1 "$rss" 2>/dev/null || echo 0)
      [ "$kib" -gt "$peak" ] 2>/dev/null && peak=$kib
    done
  done
  d=$(printf '%s\n' "${driver[@]}" | best)
  s=$(printf '%s\n' "${stock[@]}" | best)
  c=$(printf '%s\n' "${cups[@]}" | best)
  awk -v doc="$doc" -v d="$d" -v s="$s" -v c="$c" -v peak="$peak" 'BEGIN {
    printf "%-10s %10.3f %10.3f %10.1f %10.1f %7.2f %9.3f %9.2f %9.1f\n", doc, d, s, 60 / d, 60 / s, d / s,
      c, c / s, peak / 1024 }'
done
echo "ppm = pages per minute of one page; ratio = driver / stock; cups = the driver with CUPS raster"
echo "from the rasterizer; peak = rastertokv's largest resident size (one page + 16 MiB + 2 MiB a thread"
echo "at most). Aim: ratio at most 1.10 for text and graphics, 0.85 for the photo."

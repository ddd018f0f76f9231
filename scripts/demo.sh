#!/usr/bin/env bash
# Prints the bundled test page (scripts/testpage.ps: a text page and a colour
# graphics page) through rasterfilter with the sample model: Ghostscript
# renders it at 600 dpi on A4, the filter turns the pages into the printer
# stream, written to out/demo/job.prn.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh ghostscript
build=build-demo
out=out/demo
mkdir -p "$out"
rm -f "$out"/page-*.ppm

echo "== building rasterfilter ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target rasterfilter >/dev/null

echo "== rendering scripts/testpage.ps at 600 dpi, A4"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r600 -sPAPERSIZE=a4 -dFIXEDMEDIA \
  -o "$out/page-%d.ppm" scripts/testpage.ps
pages=("$out"/page-*.ppm)
input_bytes=$(cat "${pages[@]}" | wc -c)

echo "== printing ${#pages[@]} pages with the sample model"
start=$(date +%s.%N)
cat "${pages[@]}" | env -u TITLE -u OWNER -u PASSWORD -u OUTPUTTRAY KV_PRINTERS_DIR="$PWD/models" "$build/rasterfilter" \
  -pi models/Sample/inf/paperinf600 -rc models/Sample/inf/kvSamplerc > "$out/job.prn" 2> "$out/messages.txt"
end=$(date +%s.%N)
cat "$out/messages.txt"

echo "== PJL job header (ESC shown as ^[)"
sed -n '1,/^@PJL ENTER LANGUAGE=/p' "$out/job.prn" | cat -v
output_bytes=$(wc -c < "$out/job.prn")

# The gzip member runs from after the ENTER LANGUAGE line to the 19-byte trailer.
enter=$(grep -abo '@PJL ENTER LANGUAGE=PWGRASTER' "$out/job.prn" | head -n 1 | cut -d: -f1)
member_start=$((enter + 30))
tail -c +"$((member_start + 1))" "$out/job.prn" | head -c "$((output_bytes - member_start - 19))" \
  | gzip -dc > "$out/job.pwg"
pwg_bytes=$(wc -c < "$out/job.pwg")
pwg_pages=$(grep -a -o 'PwgRaster' "$out/job.pwg" | wc -l)
awk -v pages="${#pages[@]}" -v inb="$input_bytes" -v outb="$output_bytes" -v t0="$start" -v t1="$end" \
  -v file="$out/job.prn" -v pwgb="$pwg_bytes" -v pwgp="$pwg_pages" 'BEGIN {
    printf "== result\n"
    printf "%-19s %d\n", "pages read:", pages
    printf "%-19s %d (PWG Raster, %d bytes before gzip)\n", "pages in stream:", pwgp, pwgb
    printf "%-19s %d bytes\n", "input (PPM):", inb
    printf "%-19s %d bytes to %s\n", "written:", outb, file
    printf "%-19s %.0f : 1\n", "compression ratio:", inb / outb
    printf "%-19s %.2f s\n", "time taken:", t1 - t0 }'

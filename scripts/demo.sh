#!/usr/bin/env bash
# Prints the bundled test page (scripts/testpage.ps: a text page and a colour
# graphics page) through rasterfilter with the sample model: Ghostscript
# renders it at 600 dpi on A4, the filter turns the pages into the printer
# stream, written to out/demo/job.prn. Then prints the same document the way
# users will, through a private CUPS server (loopback only) with the sample
# model's queue: the stock filter chain and the driver's CUPS filter write
# the job to out/demo/cups-job.prn. Then one page of it through the printer
# application, printed from the stock CUPS as a driverless client, to
# out/demo/app-job.prn. Last, the stream inspector's summary of
# out/demo/job.prn, with 75-dpi previews of its pages beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

# cups-driverd (lpadmin -m) is in the package cups, the server in cups-daemon.
scripts/install_deps.sh ghostscript cups cups-daemon cups-client cups-filters libpng-dev
build=build-demo
out=out/demo
mkdir -p "$out"
rm -f "$out"/page-*.ppm

echo "== building rasterfilter ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target rasterfilter kvprintconf_links rastertokv kvppd_driver kvinspect \
  korvane-printer-app >/dev/null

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

# The same document through CUPS. cupsd runs its filters as user lp, so the
# driver's programs and the model files must be readable by lp. A subshell:
# its skip and its clean-up end this part only.
(
echo "== printing scripts/testpage.ps through a private CUPS server"
if [ "$(id -u)" -ne 0 ] || ! runuser -u lp -- test -r models/Sample/inf/kvSamplerc -a -x "$build/rasterfilter"; then
  echo "(skipped: needs root, and a checkout that user lp can read)"
  exit 0
fi
server=$(mktemp -d /tmp/kvdemo-cups.XXXXXX)
# A loopback port nothing answers on.
while :; do
  port=$((20000 + RANDOM % 20000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
scripts/private_cupsd.sh "$server" "$port" --filter "rastertokv=$PWD/$build/cups/rastertokv" \
  --driver "korvane=$PWD/$build/cups/korvane" --env "KV_PRINTERS_DIR=$PWD/models" --env "KV_BIN_DIR=$PWD/$build" \
  >"$server/cupsd.out" 2>&1 &
cupsd_pid=$!
trap 'kill "$cupsd_pid" 2>/dev/null; wait "$cupsd_pid" 2>/dev/null; rm -rf "$server"' EXIT
export CUPS_SERVER=127.0.0.1:$port
for _ in $(seq 100); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
device=$PWD/$out/cups-job.prn
: >"$device"
chmod 666 "$device"
# The model's name as lpinfo -m lists it, here and on an installed system.
lpinfo -m | grep -i korvane
lpadmin -p KorvaneSample -E -v "file://$device" -m korvane:kvSample.ppd 2>&1 | grep -v deprecated || true
echo "queue KorvaneSample: $(lpstat -l -p KorvaneSample | head -n 1)"
start=$(date +%s.%N)
job=$(lp -d KorvaneSample -t "Korvane test page" scripts/testpage.ps | grep -o 'KorvaneSample-[0-9]*')
echo "submitted $job: lp -d KorvaneSample -t \"Korvane test page\" scripts/testpage.ps"
while lpstat -o KorvaneSample 2>/dev/null | grep -q "^$job "; do sleep 0.2; done
end=$(date +%s.%N)
echo "job state: $(lpstat -W completed -o KorvaneSample | grep "^$job " >/dev/null && echo completed || echo not completed)"
grep "\[Job ${job##*-}\]" "$server/log/error_log" | grep -E '^[EW] ' || true
echo "== PJL job header from CUPS (ESC shown as ^[)"
sed -n '1,/^@PJL ENTER LANGUAGE=/p' "$device" | cat -v
cups_bytes=$(wc -c <"$device")
enter=$(grep -abo '@PJL ENTER LANGUAGE=PWGRASTER' "$device" | head -n 1 | cut -d: -f1)
trailer=$(printf '\033%%-12345X@PJL EOJ NAME="Korvane test page"\n\033%%-12345X\n' | wc -c)
tail -c +"$((enter + 31))" "$device" | head -c "$((cups_bytes - enter - 30 - trailer))" | gzip -dc >"$out/cups-job.pwg"
awk -v pages="$(grep -a -o 'PwgRaster' "$out/cups-job.pwg" | wc -l)" -v bytes="$cups_bytes" -v file="$device" \
  -v t0="$start" -v t1="$end" 'BEGIN {
    printf "== result through CUPS\n"
    printf "%-19s %d\n", "pages in stream:", pages
    printf "%-19s %d bytes to %s\n", "written:", bytes, file
    printf "%-19s %.2f s (submit to completed)\n", "time taken:", t1 - t0 }'
)

# One page through the printer application, printed by the stock CUPS as a
# driverless client: the application serves the sample model's printer on
# a loopback port, a private CUPS server adds a queue for it with
# `lpadmin -m everywhere`, and the application writes the printer stream to
# out/demo/app-job.prn. The application runs as user nobody with its state,
# spool and socket in a scratch folder, and with no system bus, so it
# announces nothing over DNS-SD: the machine is left as it was.
(
echo "== printing one page through the printer application, from CUPS as a driverless client"
app=$PWD/$build/printer-app/korvane-printer-app
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
if [ "$(id -u)" -ne 0 ] || ! as_nobody test -r models/Sample/inf/kvSamplerc -a -x "$app"; then
  echo "(skipped: needs root, and a checkout that user nobody can read)"
  exit 0
fi
scratch=$(mktemp -d /tmp/kvdemo-app.XXXXXX)
chmod 755 "$scratch"
mkdir "$scratch/app" "$scratch/bin"
chown nobody:nogroup "$scratch/app"
# The build's CUPS filter and settings tool, where the application looks
# for them (KV_BIN_DIR).
ln -s "$PWD/$build/cups/rastertokv" "$PWD/$build/kvprintconf" "$PWD/$build/kvprintconf_Sample" "$scratch/bin/"
app_env=(env HOME="$scratch/app" TMPDIR="$scratch/app" XDG_CONFIG_HOME="$scratch/app" KV_PRINTERS_DIR="$PWD/models"
         KV_BIN_DIR="$scratch/bin" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent)
as_app() { as_nobody "${app_env[@]}" "$app" "$@"; }
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
app_pid="" cupsd_pid=""
cleanup() {
  set +e
  if [ -n "$cupsd_pid" ]; then
    lpadmin -x KorvaneApp 2>/dev/null
    kill "$cupsd_pid" 2>/dev/null
    wait "$cupsd_pid" 2>/dev/null
  fi
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

app_port=$(free_port)
setpriv --reuid=nobody --regid=nogroup --clear-groups -- "${app_env[@]}" "$app" server -o server-port="$app_port" \
  -o log-file="$scratch/app/app.log" -o log-level=info >"$scratch/app.out" 2>&1 &
app_pid=$!
# Up once its web page answers: its local socket is there then too (a
# sub-command run before that would start a server of its own).
web_answers() {
  local line
  line=$( (exec 3<>"/dev/tcp/127.0.0.1/$app_port" && printf 'GET / HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3 &&
    read -r -t 10 status <&3 && echo "$status") 2>/dev/null || true)
  [[ $line == HTTP/1.?" 200 "* ]]
}
for _ in $(seq 100); do
  web_answers && break
  sleep 0.1
done
web_answers || { echo "the printer application did not start: $(cat "$scratch/app.out")"; exit 1; }
device=$PWD/$out/app-job.prn
: >"$device"
chmod 666 "$device"
as_app add -d Sample -m korvane_sample -v "file://$device"
echo "printer application on 127.0.0.1:$app_port: printer $(as_app printers), driver korvane_sample," \
  "web page http://127.0.0.1:$app_port/"

cups_port=$(free_port)
mkdir "$scratch/cups"
scripts/private_cupsd.sh "$scratch/cups" "$cups_port" >"$scratch/cupsd.out" 2>&1 &
cupsd_pid=$!
export CUPS_SERVER=127.0.0.1:$cups_port
for _ in $(seq 100); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
lpadmin -p KorvaneApp -E -v "ipp://127.0.0.1:$app_port/ipp/print/Sample" -m everywhere
echo "queue KorvaneApp: lpadmin -p KorvaneApp -E -v ipp://127.0.0.1:$app_port/ipp/print/Sample -m everywhere"
start=$(date +%s.%N)
job=$(lp -d KorvaneApp -t "Korvane test page" -P 1 -o print-color-mode=monochrome -o media=iso_a4_210x297mm \
  scripts/testpage.ps | grep -o 'KorvaneApp-[0-9]*')
echo "submitted $job: lp -d KorvaneApp -t \"Korvane test page\" -P 1 -o print-color-mode=monochrome" \
  "-o media=iso_a4_210x297mm scripts/testpage.ps"
while lpstat -o KorvaneApp 2>/dev/null | grep -q "^$job "; do sleep 0.2; done
# The application's job ends once its printer stream is written.
for _ in $(seq 300); do
  as_app jobs -d Sample | grep -Eq ' (completed|aborted|canceled) ' &&
    ! as_app jobs -d Sample | grep -Eq ' (pending|held|processing) ' && break
  sleep 0.2
done
end=$(date +%s.%N)
echo "job state: CUPS $(lpstat -W completed -o KorvaneApp | grep -q "^$job " && echo completed || echo not completed)," \
  "printer application $(as_app jobs -d Sample | awk 'NR == 1 {print $2}')"
awk -v bytes="$(wc -c <"$device")" -v file="$device" -v t0="$start" -v t1="$end" 'BEGIN {
    printf "%-19s %d bytes to %s\n", "written:", bytes, file
    printf "%-19s %.2f s (submit to completed)\n", "time taken:", t1 - t0 }'
echo "== inspecting $out/app-job.prn (kvinspect)"
"$build/tools/kvinspect" "$device" | sed -n '/^== job settings/,$p'
echo "== removing the queue KorvaneApp, stopping the printer application"
lpadmin -x KorvaneApp
kill "$cupsd_pid"
wait "$cupsd_pid" 2>/dev/null || true
cupsd_pid=""
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
)

# What the printer receives, as the stream inspector reads it: the job's
# settings, its pages and the frame around them, with a 75-dpi preview of
# every page beside the printer stream.
echo "== inspecting $out/job.prn (kvinspect; full report: $build/tools/kvinspect $out/job.prn)"
rm -f "$out"/page-*.png
"$build/tools/kvinspect" --png "$out" --dpi 75 "$out/job.prn" | sed -n '/^== job settings/,$p'
echo "== previews"
ls "$out"/page-*.png

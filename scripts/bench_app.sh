#!/usr/bin/env bash
# Benchmark (not a test: it prints figures): a PDF page through the printer
# application, from Print-Job to the job's end as a driverless client sees
# it, against the same page through the CUPS filter chain cupsd runs for the
# driver's queue (pdftopdf | gstoraster | rastertokv). The application runs
# Ghostscript into a rastertokv child per job; both write the printer
# stream to a file. Documents: the text and the colour graphics page of
# scripts/testpage.ps and a photograph-like page, A4 at 600 dpi. Prints
# seconds, best of RUNS runs (default 3), the ratio app / chain, and whether
# both gave the same PJL header. Called by scripts/bench.sh; needs its
# build folder. As root the application runs as nobody, as a system
# service would run it unprivileged.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install_deps.sh ghostscript cups-filters cups-ipp-utils libpappl-dev
runs=${RUNS:-3}
build=${BUILD:-build-bench}
out=out/bench
filters=/usr/lib/cups/filter
mkdir -p "$out"

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target korvane-printer-app rastertokv kvprintconf_links ppds kvinspect bench_tool >/dev/null
app=$PWD/$build/printer-app/korvane-printer-app

. scripts/bench_documents.sh

# The application's scratch: state, spool, log, the printer's output file, and
# a program folder with rastertokv beside kvprintconf_<model>, as installed.
scratch=$(mktemp -d /tmp/kv-bench-app.XXXXXX)
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/spool" "$scratch/bin"
ln -s "$PWD/$build/cups/rastertokv" "$scratch/bin/rastertokv"
ln -s "$PWD/$build/kvprintconf" "$scratch/bin/kvprintconf_Sample"
: >"$scratch/app.prn"
as_app=()
app_uid=$(id -u)
if [ "$app_uid" -eq 0 ]; then
  chown -R nobody:nogroup "$scratch"
  chmod 755 "$scratch"
  as_app=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  app_uid=$(id -u nobody)
fi
app_env=(env HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_CONFIG_HOME="$scratch/home"
         KV_PRINTERS_DIR="$PWD/models" KV_BIN_DIR="$scratch/bin")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

answers() {  # the web page at / answers 200
  exec 3<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null || return 1
  printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  local status=
  IFS= read -r -t 10 status <&3 || true
  exec 3<&-
  [[ $status == *" 200 "* ]]
}
# A port of its own: another one when the first is taken.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 20000))
  "${as_app[@]}" "${app_env[@]}" "$app" server -o server-port="$port" -o listen-hostname=127.0.0.1 \
    -o server-options=no-tls -o log-level=info -o log-file="$scratch/log" \
    -o spool-directory="$scratch/spool" 2>>"$scratch/server.err" &
  server_pid=$!
  # Ready once its port answers and its local socket is there (a sub-command
  # run before that would start a server of its own).
  for _ in $(seq 300); do
    kill -0 "$server_pid" 2>/dev/null || break
    [ -S "$scratch/tmp/korvane-printer-app$app_uid.sock" ] && answers && break 2
    sleep 0.1
  done
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
if [ -z "$server_pid" ]; then
  echo "The printer application did not start:" >&2
  cat "$scratch/server.err" >&2
  exit 1
fi
"${as_app[@]}" "${app_env[@]}" "$app" add -d Bench -m korvane_sample -v "file://$scratch/app.prn"

# Print-Job, then Get-Job-Attributes until the job has ended.
cat >"$scratch/print.test" <<'EOF'
{
  NAME "print the page"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name bench
  ATTR name job-name bench
  ATTR mimeMediaType document-format application/pdf
  GROUP job-attributes-tag
  ATTR keyword media iso_a4_210x297mm
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
}
{
  NAME "wait for the job's end"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR keyword requested-attributes job-state
  DELAY "0,0.005"
  STATUS successful-ok REPEAT-LIMIT 30000
  EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH
  EXPECT job-state WITH-VALUE 9
}
EOF
export PPD=$PWD/$build/ppd/kvSample.ppd KV_PRINTERS_DIR=$PWD/models KV_BIN_DIR=$scratch/bin
unset TITLE OWNER PASSWORD OUTPUTTRAY
chain() {  # pdf output
  "$filters/pdftopdf" 1 bench bench 1 "" "$1" 2>/dev/null |
    FINAL_CONTENT_TYPE=image/pwg-raster "$filters/gstoraster" 1 bench bench 1 "" 2>/dev/null |
    "$build/cups/rastertokv" 1 bench bench 1 "" >"$2" 2>/dev/null
}
through_app() {  # pdf
  ipptool -t -f "$1" "ipp://127.0.0.1:$port/ipp/print/Bench" "$scratch/print.test" >"$scratch/ipptool.out" ||
    { cat "$scratch/ipptool.out" >&2; return 1; }
}
. scripts/bench_timing.sh
header() {  # stream: its PJL header, up to ENTER LANGUAGE
  awk '{ print } /^@PJL ENTER LANGUAGE/ { exit }' "$1"
}

echo "== a PDF page through the printer application against the CUPS filter chain, 600 dpi A4 (best of $runs)"
printf '%-10s %9s %9s %7s %12s\n' document app_s chain_s ratio same_header
for doc in text graphics photo; do
  app_times=() chain_times=()
  for _ in $(seq "$runs"); do
    : >"$scratch/app.prn"
    app_times+=("$(seconds through_app "$out/$doc.pdf")")
    chain_times+=("$(seconds chain "$out/$doc.pdf" "$out/$doc-chain.prn")")
  done
  "$build/tools/kvinspect" --check "$scratch/app.prn" >/dev/null ||
    { echo "$doc: the application's printer stream is not well-formed" >&2; exit 1; }
  same=$(cmp -s <(header "$scratch/app.prn") <(header "$out/$doc-chain.prn") && echo yes || echo no)
  a=$(printf '%s\n' "${app_times[@]}" | best)
  c=$(printf '%s\n' "${chain_times[@]}" | best)
  awk -v doc="$doc" -v a="$a" -v c="$c" -v same="$same" 'BEGIN {
    printf "%-10s %9.3f %9.3f %7.2f %12s\n", doc, a, c, a / c, same }'
  rm -f "$out/$doc-chain.prn"
done
echo "app = Print-Job of the PDF to the job's end (spooling, Ghostscript into rastertokv, the stream"
echo "written to the printer's file); chain = pdftopdf | gstoraster | rastertokv as cupsd runs them."
echo "Aim: ratio at most 1.00 (the application no slower)."

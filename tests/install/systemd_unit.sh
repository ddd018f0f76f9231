#!/usr/bin/env bash
# The printer application as its systemd unit runs it: as root, with the
# unit's command line word for word (the build's program in place of the
# installed one). It runs in mount, network and process namespaces of its
# own whose /var/lib, /var/spool, /run, /root and /etc/cups are empty, so
# that nothing of this machine is read or changed, no DNS-SD daemon is
# there, no other server holds the unit's port, and no process outlives
# the test. The server must listen on the
# loopback addresses only, print a job sent with the sub-commands, spool
# under /var/spool/korvane-printer-app and leave it empty, end with exit
# status 0 on a SIGTERM sent to it alone (the unit's KillMode=mixed) while a
# job prints, the printer stream whole, and find its printer again after a
# restart in /var/lib/korvane-printer-app.state, the file the package's
# purge deletes. Its own files are in a scratch folder under /tmp, removed
# at the end. Exits 77 (skip) when not root or without namespaces.
# Usage: systemd_unit.sh UNIT PROGRAM BUILD_DIR RASTERTOKV KVINSPECT MODELS_DIR DOCUMENT
set -euo pipefail
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
  namespaces=(unshare --mount --net --pid --mount-proc --fork)
  "${namespaces[@]}" true 2>/dev/null || { echo "skipped: no mount, network and process namespaces here"; exit 77; }
  exec "${namespaces[@]}" bash "$0" --inside "$@"
fi
shift
unit=$1 program=$2 build=$3 rastertokv=$4 kvinspect=$5 models=$6 document=$7

# The machine's own state out of sight; mounts end with the namespace.
mount --make-rprivate /
for dir in /var/lib /var/spool /run /root /etc/cups; do
  [ ! -d "$dir" ] || mount -t tmpfs -o mode=0755 kv-unit "$dir"
done
ip link set lo up
scratch=$(mktemp -d /tmp/kv-unit.XXXXXX)
export TMPDIR=$scratch

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
name=korvane-printer-app
state=/var/lib/$name.state spool=/var/spool/$name

# The unit's command, the build's program for the installed one.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
read -r -a command <<<"$exec_start"
[[ ${command[0]} == */$name ]] || { echo "FAIL: the unit does not start $name: $exec_start" >&2; exit 1; }
command[0]=$program
port=$(grep -o 'server-port=[0-9]*' <<<"$exec_start" | cut -d= -f2)
[ -n "$port" ] || { echo "FAIL: the unit does not choose its port: $exec_start" >&2; exit 1; }
# systemd stops the service as this test does: SIGTERM to the server alone.
grep -qx 'KillMode=mixed' "$unit" || fail "the unit's KillMode is not mixed"

# Where the per-job CUPS filter and the settings tool are found in the build.
mkdir "$scratch"/bin
ln -s "$rastertokv" "$scratch"/bin/rastertokv
for tool in "$build"/kvprintconf*; do ln -s "$tool" "$scratch"/bin/; done
export KV_PRINTERS_DIR=$models KV_BIN_DIR="$scratch"/bin HOME=/root
app() { "$program" "$@"; }

# The status line of the web page's answer, once the server's main loop
# serves: its local socket is there then too. (A sub-command run before
# that would start a server of its own.)
web_status() {
  ( exec 3<>"/dev/tcp/127.0.0.1/$port" && printf 'GET / HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3 &&
    read -r -t 10 line <&3 && echo "${line%$'\r'}" ) 2>/dev/null || true
}
server_pid=""
start_server() {  # log file
  "${command[@]}" >"$1" 2>&1 &
  server_pid=$!
  for _ in $(seq 300); do
    [ -z "$(web_status)" ] || return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the unit's server did not start: $(cat "$1")" >&2
  exit 1
}
stop_server() {  # expected exit status
  local status=0
  kill -TERM "$server_pid"
  wait "$server_pid" || status=$?
  [ "$status" -eq "$1" ] || fail "the server ended with status $status on SIGTERM, not $1"
  server_pid=""
}
trap '[ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

start_server "$scratch"/server-1.log
listening=$(ss -Htln "sport = :$port" | awk '{print $4}' | sort | tr '\n' ' ')
[ -n "$listening" ] || fail "nothing listens on port $port"
for address in $listening; do
  case $address in
    "127.0.0.1:$port" | "[::1]:$port") ;;
    *) fail "the server listens on $address, not on loopback only" ;;
  esac
done
status_line=$(web_status)
[[ $status_line == "HTTP/1.1 200 "* || $status_line == "HTTP/1.0 200 "* ]] ||
  fail "no web page on port $port: ${status_line:-no answer}"

# A printer writing to a file, and a job that prints whole.
touch "$scratch"/office.prn
app add -d Office -m korvane_sample -v file://"$scratch"/office.prn >"$scratch"/add.log 2>&1 ||
  fail "add: $(cat "$scratch"/add.log)"
wait_for_job() {  # job id, state word
  for _ in $(seq 1200); do
    app jobs -d Office 2>/dev/null | grep -Eq "^$1 +$2 " && return 0
    sleep 0.1
  done
  fail "job $1 did not become $2: $(app jobs -d Office 2>&1)"
}
job=$(app submit -d Office -o media-type=stationery-heavyweight "$document" 2>&1) || fail "submit: $job"
wait_for_job "${job##*-}" completed
"$kvinspect" --check "$scratch"/office.prn >"$scratch"/check.log 2>&1 || fail "the job's stream: $(cat "$scratch"/check.log)"
grep -aqx '@PJL SET MEDIATYPE=THICK' "$scratch"/office.prn || fail "the job's stream has not the media type asked for"
whole=$("$kvinspect" "$scratch"/office.prn | grep '^== verdict' || true)
[ "$(stat -c %a "$spool")" = 700 ] || fail "$spool has mode $(stat -c %a "$spool"), not 700"

# SIGTERM to the server alone while a job prints: the server prints the
# job to its end, then stops.
: >"$scratch"/office.prn
app submit -d Office "$document" >/dev/null 2>&1 || fail "second submit"
for _ in $(seq 1200); do [ -s "$scratch"/office.prn ] && break; sleep 0.1; done
[ -s "$scratch"/office.prn ] || fail "the second job wrote nothing"
stop_server 0
"$kvinspect" --check "$scratch"/office.prn >"$scratch"/check.log 2>&1 ||
  fail "the stream of the job the stop interrupted: $(cat "$scratch"/check.log)"
stopped=$("$kvinspect" "$scratch"/office.prn | grep '^== verdict' || true)
[ "$stopped" = "$whole" ] || fail "the job the stop interrupted did not print whole: $stopped, not $whole"
left=$(find "$spool" -mindepth 1 ! -path "$spool/ppd" ! -path "$spool/ppd/*")
[ -z "$left" ] || fail "left in the spool: $left"
[ -s "$state" ] || fail "no state file $state after the stop"

# A restart finds the printer in the state file.
start_server "$scratch"/server-2.log
app printers 2>&1 | grep -qx Office || fail "after a restart the server has no printer Office: $(app printers 2>&1)"
stop_server 0

[ "$failures" -eq 0 ] || { echo "--- server log" >&2; cat "$scratch"/server-1.log "$scratch"/server-2.log >&2; exit 1; }
echo "systemd unit: $exec_start: loopback port $port, printed, stopped and restarted as root"

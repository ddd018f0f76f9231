#!/usr/bin/env bash
# The Debian package on this machine's own CUPS, as an administrator uses it:
# install it, list the models, add a queue with the README's lpadmin line,
# print, change a default with kvprintconf_<model>, upgrade to a higher
# version, remove and purge; then check that nothing of the driver is left.
# The system's cupsd serves on its own socket and on loopback; when none is
# running, the test starts it and afterwards puts CUPS's folders back as
# they were. Exits 77 (skip) where it would change a machine it cannot put
# back: not root, no system cupsd, the driver or a queue named as in the
# README already there.
# Usage: system_cups.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
skip() { echo "skipped: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root"
for tool in cpack dpkg dpkg-deb /usr/sbin/cupsd lpadmin lpinfo lpstat lp python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
for package in printer-driver-korvane korvane-printer-driver; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
    skip "$package is installed here"
  fi
done
for path in /opt/korvane /usr/lib/cups/driver/korvane /usr/lib/cups/filter/rastertokv; do
  [ ! -e "$path" ] || skip "$path exists (a driver installed by hand)"
done

# The README's queue command, word for word but for the printer's address.
readme_line=$(grep -m1 -E '^ +sudo lpadmin -p [A-Za-z]+ .* -m ' "$source/README.md") ||
  { echo "FAIL: the README has no lpadmin line" >&2; exit 1; }
read -r -a lpadmin_words <<<"${readme_line#*sudo }"
queue=${lpadmin_words[2]}
ppd_name=${lpadmin_words[-1]}
model=${ppd_name#*:kv}
model=${model%.ppd}

work=$(mktemp -d /tmp/kv-system-cups.XXXXXX)
chmod 755 "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
started_cupsd=0 cupsd_pid="" listener_pid=""
saved_dirs=(/etc/cups /var/cache/cups /var/spool/cups /var/log/cups /run/cups)
installed_by_test=0
# dpkg removes an empty /opt on purge along with the model root: put it back.
opt_mode=$(stat -c %a /opt 2>/dev/null || true)

cleanup() {
  set +e
  [ -z "$listener_pid" ] || kill "$listener_pid" 2>/dev/null
  if [ $installed_by_test -eq 1 ]; then
    lpadmin -x "$queue" 2>/dev/null
    dpkg -P printer-driver-korvane >/dev/null 2>&1
  fi
  [ -z "$opt_mode" ] || [ -d /opt ] || install -d -m "$opt_mode" /opt
  if [ $started_cupsd -eq 1 ]; then
    kill "$cupsd_pid" 2>/dev/null
    wait "$cupsd_pid" 2>/dev/null
    # CUPS's folders as they were before the test: queues, job history,
    # logs, caches.
    for dir in "${saved_dirs[@]}"; do rm -rf "$dir"; done
    tar -x -p -f "$work/cups-before.tar" -C / 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cupsd_up() { lpstat -h /run/cups/cups.sock -r 2>/dev/null | grep -q 'is running'; }
if ! cupsd_up; then
  existing=()
  for dir in "${saved_dirs[@]}"; do [ ! -e "$dir" ] || existing+=("${dir#/}"); done
  tar -c -p -f "$work/cups-before.tar" -C / "${existing[@]}"
  started_cupsd=1
  mkdir -p /run/cups
  /usr/sbin/cupsd -f >"$work/cupsd.out" 2>&1 &
  cupsd_pid=$!
  for _ in $(seq 100); do cupsd_up && break; sleep 0.1; done
  cupsd_up || { echo "FAIL: the system's cupsd did not start: $(cat "$work/cupsd.out")" >&2; exit 1; }
fi
lpstat -p "$queue" >/dev/null 2>&1 && skip "the system already has a queue $queue"

# The package, and the same package one version higher for the upgrade.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(find "$work/deb" -maxdepth 1 -name 'printer-driver-korvane_*.deb')
[ -n "$deb" ] || { echo "FAIL: cpack made no printer-driver-korvane package" >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $version+1/" "$work/next/DEBIAN/control"
dpkg-deb -b --root-owner-group "$work/next" "$work/next.deb" >/dev/null

lpinfo -m | grep -q "^$ppd_name " && fail "lpinfo -m lists $ppd_name before the package is installed"

# Install: CUPS offers the model at once, without a restart.
installed_by_test=1
dpkg -i "$deb" </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
lpinfo -m >"$work/models"
grep -qx "$ppd_name Korvane $model" "$work/models" ||
  fail "lpinfo -m does not list \"$ppd_name Korvane $model\": $(grep -i korvane "$work/models")"

# The device: a socket on loopback, what it receives kept in a file.
cat >"$work/listen.py" <<'PY'
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
for n in range(int(sys.argv[2])):
    connection, _ = server.accept()
    with open(f"{sys.argv[1]}.{n + 1}", "wb") as out:
        while chunk := connection.recv(1 << 16):
            out.write(chunk)
    connection.close()
PY
python3 "$work/listen.py" "$work/device" 2 >"$work/port" &
listener_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
for i in "${!lpadmin_words[@]}"; do
  [ "${lpadmin_words[$i]}" != -v ] || lpadmin_words[i + 1]="socket://127.0.0.1:$port"
done
"${lpadmin_words[@]}" 2>&1 | grep -v -i deprecated || true
lpstat -p "$queue" >/dev/null 2>&1 || fail "${lpadmin_words[*]} made no queue"

# Prints a document and waits for the job to end; the device's bytes.
print_job() {  # n, lp options...
  local n=$1 job
  shift
  job=$(lp -d "$queue" "$@" "$source/scripts/testpage.ps" | grep -o "$queue-[0-9]*")
  for _ in $(seq 600); do lpstat -o "$queue" 2>/dev/null | grep -q "^$job " || break; sleep 0.2; done
  lpstat -W completed -o "$queue" | grep -q "^$job " || fail "job $job did not complete"
  for _ in $(seq 50); do [ -s "$work/device.$n" ] && break; sleep 0.1; done
}
check_stream() {  # n, PJL line the header holds
  local n=$1 line=$2
  /usr/bin/kvinspect --check "$work/device.$n" >"$work/check.$n" 2>&1 ||
    fail "job $n: kvinspect --check: $(cat "$work/check.$n")"
  /usr/bin/kvinspect "$work/device.$n" >"$work/report.$n" 2>&1 || true
  grep -qx '== verdict: well-formed, 2 pages' "$work/report.$n" ||
    fail "job $n: $(grep '^== verdict' "$work/report.$n")"
  grep -aqx "$line" "$work/device.$n" || fail "job $n: the header has no $line"
}
print_job 1
check_stream 1 "@PJL SET MEDIATYPE=REGULAR"

# A default set with the settings tool survives the upgrade, and a queue
# added afterwards (the README's line again) takes it as its default.
"/usr/bin/kvprintconf_$model" -md Thick >"$work/kvprintconf.log" 2>&1 ||
  fail "kvprintconf_$model -md Thick: $(cat "$work/kvprintconf.log")"
rc=/opt/korvane/Printers/$model/inf/kv${model}rc
cp "$rc" "$work/rc-before"
dpkg -i "$work/next.deb" </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
[ "$(dpkg-query -W -f='${Version}' printer-driver-korvane)" = "$version+1" ] || fail "the upgrade did not install $version+1"
cmp -s "$rc" "$work/rc-before" || fail "the upgrade changed kv${model}rc: $(diff "$work/rc-before" "$rc")"
"${lpadmin_words[@]}" 2>&1 | grep -v -i deprecated || true
print_job 2
check_stream 2 "@PJL SET MEDIATYPE=THICK"

# dpkg -L knows every file of the driver, those written while it ran too.
dpkg -L printer-driver-korvane | sort >"$work/listed"
find /opt/korvane /usr/share/doc/printer-driver-korvane /usr/lib/cups/driver/korvane \
  /usr/lib/cups/filter/rastertokv -not -type d 2>/dev/null | sort >"$work/present"
unlisted=$(comm -13 "$work/listed" "$work/present")
[ -z "$unlisted" ] || fail "files dpkg -L does not list: $unlisted"

# Remove and purge: CUPS stops offering the model at once; nothing is left.
lpadmin -x "$queue"
dpkg -r printer-driver-korvane </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
lpinfo -m | grep -q "^$ppd_name " && fail "lpinfo -m still lists $ppd_name after the package is removed"
dpkg -P printer-driver-korvane </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; exit 1; }
installed_by_test=0
left=$(while read -r path; do [ ! -e "$path" ] || [ -d "$path" ] || echo "$path"; done <"$work/listed")
[ -z "$left" ] || fail "left after purge: $left"
[ ! -e /opt/korvane ] || fail "left after purge: $(find /opt/korvane)"
dpkg-query -W printer-driver-korvane >/dev/null 2>&1 && fail "dpkg still knows printer-driver-korvane after purge"

[ "$failures" -eq 0 ] || exit 1
echo "system CUPS: installed $version, listed $ppd_name, printed through queue $queue" \
  "(${lpadmin_words[*]}), upgraded to $version+1 keeping kv${model}rc, removed and purged"

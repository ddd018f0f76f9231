#!/usr/bin/env bash
# Installs the build into a staging DESTDIR and checks that every file stands
# where CUPS and the programs look for it, that the kvprintconf_<model> links
# work, and that install_manifest.txt lists everything installed, the links
# included. The printer application's systemd unit must be one systemd
# takes without a complaint, and start the installed program.
# Usage: install_layout.sh BUILD_DIR BINDIR MANDIR DOCDIR SERVERBIN MODEL_ROOT UNITDIR MODELS [FILTER [DRIVER]]
#   absolute install folders as configured (DOCDIR: the package's doc
#   folder, UNITDIR systemd's unit folder); MODELS is a ;-list; FILTER is the
#   CUPS filter's name when the build has one, DRIVER the CUPS driver program's.
set -euo pipefail
build=$1 bindir=$2 mandir=$3 docdir=$4 serverbin=$5 modelroot=$6 unitdir=$7 models=$8 filter=${9:-} driver=${10:-}
IFS=';' read -r -a models <<<"$models"

stage=$(mktemp -d /tmp/kv-install.XXXXXX)
trap 'rm -rf "$stage" "$stage.log" "$stage.ppd" "$stage.service"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$stage cmake --install "$build" >"$stage.log" 2>&1 || { cat "$stage.log" >&2; exit 1; }

for program in rasterfilter kvprintconf kvinspect korvane-printer-app; do
  [ -x "$stage$bindir/$program" ] && [ ! -L "$stage$bindir/$program" ] || fail "$bindir/$program is not an installed program"
done
# CUPS runs a filter or driver program only when root owns it and nobody else
# can write it; 0755 as CUPS's own.
cups_program() {  # path under the prefix
  local path=$stage$1
  if [ ! -f "$path" ]; then
    fail "$1 is not installed"
    return
  fi
  [ "$(stat -c %a "$path")" = 755 ] || fail "$1 has mode $(stat -c %a "$path"), not 755"
  if [ "$(id -u)" -eq 0 ]; then
    [ "$(stat -c %u "$path")" = 0 ] || fail "$1 is not owned by root"
  fi
}
[ -z "$filter" ] || cups_program "$serverbin/filter/$filter"
[ -z "$driver" ] || cups_program "$serverbin/driver/$driver"

# Manual pages: compressed, one link per model's settings tool.
pages=(man1/rasterfilter.1 man1/kvprintconf.1 man1/kvinspect.1 man1/korvane-printer-app.1)
[ -z "$filter" ] || pages+=("man8/$filter.8")
for page in "${pages[@]}"; do
  gzip -t "$stage$mandir/$page.gz" 2>/dev/null || fail "no compressed manual page $mandir/$page.gz"
done
uncompressed=$(find "$stage$mandir" -type f ! -name '*.gz' 2>/dev/null || true)
[ -z "$uncompressed" ] || fail "manual pages not compressed: ${uncompressed//$stage/}"
for file in copyright changelog.gz; do
  [ -s "$stage$docdir/$file" ] || fail "no $docdir/$file"
done

for model in "${models[@]}"; do
  link=$stage$bindir/kvprintconf_$model
  [ -L "$link" ] && [ "$(readlink "$link")" = kvprintconf ] || fail "$bindir/kvprintconf_$model is not a link to kvprintconf"
  man_link=$stage$mandir/man1/kvprintconf_$model.1.gz
  [ -L "$man_link" ] && [ "$(readlink "$man_link")" = kvprintconf.1.gz ] ||
    fail "$mandir/man1/kvprintconf_$model.1.gz is not a link to kvprintconf.1.gz"
  for file in "kv${model}rc" "kv${model}func" PaperDimension ImagingArea paperinf600; do
    [ -f "$stage$modelroot/$model/inf/$file" ] || fail "no model file $modelroot/$model/inf/$file"
  done
  # The installed settings tool finds the installed model files by its link's name.
  if ! KV_PRINTERS_DIR=$stage$modelroot "$link" >"$stage.log" 2>&1; then
    fail "kvprintconf_$model does not run on the installed model files: $(cat "$stage.log")"
  fi
  if [ -n "$filter" ] && [ -n "$driver" ] && command -v cupstestppd >/dev/null; then
    # The PPD the installed driver program gives a queue, with its filter as
    # CUPS would find it, mode and owner included.
    if ! KV_PRINTERS_DIR=$stage$modelroot "$stage$serverbin/driver/$driver" cat "$driver:kv$model.ppd" \
        >"$stage.ppd" 2>"$stage.log"; then
      fail "$driver cat $driver:kv$model.ppd: $(cat "$stage.log")"
    elif ! cupstestppd -R "$stage" "$stage.ppd" >"$stage.log" 2>&1; then
      fail "cupstestppd on the PPD of $model: $(cat "$stage.log")"
    fi
  fi
done
# The printer application's unit: mode 0644, the installed program as the
# server, and nothing systemd would warn about. systemd-analyze checks that
# the program named exists, so it reads a copy that names the staged one,
# and that man finds the page named: the staged one.
unit=$stage$unitdir/korvane-printer-app.service
if [ ! -f "$unit" ]; then
  fail "no systemd unit $unitdir/korvane-printer-app.service"
else
  [ "$(stat -c %a "$unit")" = 644 ] || fail "$unitdir/korvane-printer-app.service has mode $(stat -c %a "$unit"), not 644"
  grep -qx 'Type=simple' "$unit" || fail "the unit is not Type=simple"
  grep -qx 'WantedBy=multi-user.target' "$unit" || fail "the unit is not wanted by multi-user.target"
  exec_start=$(grep '^ExecStart=' "$unit" || true)
  [[ $exec_start == "ExecStart=$bindir/korvane-printer-app server "* ]] ||
    fail "the unit does not start $bindir/korvane-printer-app server: $exec_start"
  [[ $exec_start == *" -o spool-directory=/var/spool/korvane-printer-app"* ]] ||
    fail "the unit does not spool under /var/spool/korvane-printer-app: $exec_start"
  # Loopback only: the program's default, which the unit must not widen.
  [[ $exec_start != *listen-hostname* ]] || fail "the unit chooses the listening address: $exec_start"
  if command -v systemd-analyze >/dev/null; then
    sed "s|^ExecStart=$bindir/|ExecStart=$stage$bindir/|" "$unit" >"$stage.service"
    MANPATH=$stage$mandir systemd-analyze verify "$stage.service" >"$stage.log" 2>&1 ||
      fail "systemd-analyze verify: $(cat "$stage.log")"
    [ ! -s "$stage.log" ] || fail "systemd-analyze verify complains: $(cat "$stage.log")"
  fi
fi

# The driver program makes the PPDs: no PPD file is installed.
ppds=$(find "$stage" -name '*.ppd' -o -path "$stage/usr/share/ppd" | sed "s|^$stage||")
[ -z "$ppds" ] || fail "PPD files installed: $ppds"

# The manifest lists exactly what was installed (files and links).
manifest=$build/install_manifest.txt
diff <(sort "$manifest") <(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) >&2 ||
  fail "install_manifest.txt differs from what was installed (< manifest only, > installed only)"
for model in "${models[@]}"; do
  grep -qx "$bindir/kvprintconf_$model" "$manifest" || fail "install_manifest.txt lacks $bindir/kvprintconf_$model"
done

[ "$failures" -eq 0 ] || exit 1
echo "install layout: ${#models[@]} model(s) in place under a staging DESTDIR"

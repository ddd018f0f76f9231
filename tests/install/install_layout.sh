#!/usr/bin/env bash
# Installs the build into a staging DESTDIR and checks that every file stands
# where CUPS and the programs look for it, that the kvprintconf_<model> links
# work, and that install_manifest.txt lists everything installed, the links
# included.
# Usage: install_layout.sh BUILD_DIR BINDIR SERVERBIN PPD_DIR MODEL_ROOT MODELS [FILTER]
#   absolute install folders as configured; MODELS is a ;-list; FILTER is the
#   CUPS filter's name when the build has one.
set -euo pipefail
build=$1 bindir=$2 serverbin=$3 ppddir=$4 modelroot=$5 models=$6 filter=${7:-}
IFS=';' read -r -a models <<<"$models"

stage=$(mktemp -d /tmp/kv-install.XXXXXX)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$stage cmake --install "$build" >"$stage.log" 2>&1 || { cat "$stage.log" >&2; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"

for program in rasterfilter kvprintconf; do
  [ -x "$stage$bindir/$program" ] && [ ! -L "$stage$bindir/$program" ] || fail "$bindir/$program is not an installed program"
done
if [ -n "$filter" ]; then
  path=$stage$serverbin/filter/$filter
  if [ ! -f "$path" ]; then
    fail "the CUPS filter is not in $serverbin/filter"
  else
    # CUPS runs a filter only when root owns it and nobody else can write it.
    [ "$(stat -c %a "$path")" = 555 ] || fail "$serverbin/filter/$filter has mode $(stat -c %a "$path"), not 555"
    if [ "$(id -u)" -eq 0 ]; then
      [ "$(stat -c %u "$path")" = 0 ] || fail "$serverbin/filter/$filter is not owned by root"
    fi
  fi
fi
for model in "${models[@]}"; do
  link=$stage$bindir/kvprintconf_$model
  [ -L "$link" ] && [ "$(readlink "$link")" = kvprintconf ] || fail "$bindir/kvprintconf_$model is not a link to kvprintconf"
  ppd=$stage$ppddir/kv$model.ppd
  [ -f "$ppd" ] || fail "no PPD $ppddir/kv$model.ppd"
  grep -qx "\*KVModelName: \"$model\"" "$ppd" 2>/dev/null || fail "kv$model.ppd does not name its model"
  for file in "kv${model}rc" "kv${model}func" PaperDimension ImagingArea paperinf600; do
    [ -f "$stage$modelroot/$model/inf/$file" ] || fail "no model file $modelroot/$model/inf/$file"
  done
  # The installed settings tool finds the installed model files by its link's name.
  if ! KV_PRINTERS_DIR=$stage$modelroot "$link" >"$stage/usage" 2>&1; then
    fail "kvprintconf_$model does not run on the installed model files: $(cat "$stage/usage")"
  fi
  if [ -n "$filter" ] && command -v cupstestppd >/dev/null; then
    # The PPD's filter as CUPS would find it, mode and owner included.
    cupstestppd -R "$stage" "$ppd" >"$stage/cupstestppd" 2>&1 || fail "cupstestppd on the installed kv$model.ppd: $(cat "$stage/cupstestppd")"
  fi
done
rm -f "$stage/usage" "$stage/cupstestppd"

# The manifest lists exactly what was installed (files and links).
manifest=$build/install_manifest.txt
diff <(sort "$manifest") <(cd "$stage" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort) >&2 ||
  fail "install_manifest.txt differs from what was installed (< manifest only, > installed only)"
for model in "${models[@]}"; do
  grep -qx "$bindir/kvprintconf_$model" "$manifest" || fail "install_manifest.txt lacks $bindir/kvprintconf_$model"
done

[ "$failures" -eq 0 ] || exit 1
echo "install layout: ${#models[@]} model(s) in place under a staging DESTDIR"

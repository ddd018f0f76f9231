#!/usr/bin/env bash
# Builds the Debian package of the build with cpack into a temporary folder
# and checks its contents and control fields with dpkg-deb. Exits 77 (skip)
# when cpack or dpkg-deb is missing.
# Usage: debian_package.sh BUILD_DIR BINDIR SERVERBIN PPD_DIR MODEL_ROOT MODELS [FILTER]
set -euo pipefail
build=$1 bindir=$2 serverbin=$3 ppddir=$4 modelroot=$5 models=$6 filter=${7:-}
IFS=';' read -r -a models <<<"$models"
for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

out=$(mktemp -d /tmp/kv-deb.XXXXXX)
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
deb=$(find "$out" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" = 1 ] && [ -n "$deb" ] || { echo "FAIL: cpack made no single .deb" >&2; exit 1; }

# Contents: "mode owner/group size date time ./path [-> target]".
dpkg-deb -c "$deb" >"$out/contents"
entry() {  # mode, path, [link target]: the line of path has that mode, root/root, that target
  local mode=$1 path=$2 target=${3:-} line
  line=$(awk -v p="./${path#/}" '$6 == p' "$out/contents")
  [ -n "$line" ] || { fail "the package lacks $path"; return; }
  read -r -a fields <<<"$line"
  [ "${fields[0]}" = "$mode" ] || fail "$path has mode ${fields[0]}, not $mode"
  [ "${fields[1]}" = root/root ] || fail "$path is owned by ${fields[1]}, not root/root"
  if [ -n "$target" ]; then
    [ "${fields[7]:-}" = "$target" ] || fail "$path links to ${fields[7]:-nothing}, not $target"
  fi
}
entry -rwxr-xr-x "$bindir/rasterfilter"
entry -rwxr-xr-x "$bindir/kvprintconf"
[ -z "$filter" ] || entry -r-xr-xr-x "$serverbin/filter/$filter"
for model in "${models[@]}"; do
  entry lrwxrwxrwx "$bindir/kvprintconf_$model" kvprintconf
  entry -rw-r--r-- "$ppddir/kv$model.ppd"
  for file in "kv${model}rc" "kv${model}func" PaperDimension ImagingArea paperinf600; do
    entry -rw-r--r-- "$modelroot/$model/inf/$file"
  done
done
# Nothing beside the layout and the documentation under the prefix: no
# build or test files.
prefix=$(dirname "$bindir")
unexpected=$(awk '$1 !~ /^d/ {print $6}' "$out/contents" |
  grep -vE "^\./(${bindir#/}/|${serverbin#/}/filter/|${ppddir#/}/|${modelroot#/}/|${prefix#/}/share/(man|doc)/)" || true)
[ -z "$unexpected" ] || fail "files outside the layout: $unexpected"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = korvane-printer-driver ] || fail "Package is $(field Package)"
[ -n "$(field Version)" ] || fail "no Version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for package in cups cups-filters ghostscript libcups2 zlib1g; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$package" ||
    fail "Depends does not name $package: $depends"
done
# The rc files are configuration files: an upgrade keeps the user's defaults.
conffiles=$(dpkg-deb -I "$deb" conffiles 2>/dev/null || true)
for model in "${models[@]}"; do
  echo "$conffiles" | grep -qx "$modelroot/$model/inf/kv${model}rc" || fail "kv${model}rc is not a conffile"
done

[ "$failures" -eq 0 ] || exit 1
echo "Debian package: $(basename "$deb"), ${#models[@]} model(s); Depends: $depends"

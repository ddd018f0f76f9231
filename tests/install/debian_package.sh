#!/usr/bin/env bash
# Builds the Debian package of the build with cpack into a temporary folder,
# checks its contents and control fields with dpkg-deb, and runs lintian on
# it: any tag lintian reports, pedantic and informational ones too, fails
# the test (the package's overrides honoured). Exits 77 (skip) when cpack or dpkg-deb is missing, and
# after the other checks when lintian is.
# Usage: debian_package.sh BUILD_DIR BINDIR MANDIR DOCDIR SERVERBIN MODEL_ROOT UNITDIR MODELS [FILTER [DRIVER]]
set -euo pipefail
build=$1 bindir=$2 mandir=$3 docdir=$4 serverbin=$5 modelroot=$6 unitdir=$7 models=$8 filter=${9:-} driver=${10:-}
IFS=';' read -r -a models <<<"$models"
for tool in cpack dpkg-deb file; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
package=printer-driver-korvane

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
binaries=("$bindir/rasterfilter" "$bindir/kvprintconf" "$bindir/kvinspect" "$bindir/korvane-printer-app")
[ -z "$filter" ] || binaries+=("$serverbin/filter/$filter")
[ -z "$driver" ] || binaries+=("$serverbin/driver/$driver")
for binary in "${binaries[@]}"; do
  entry -rwxr-xr-x "$binary"
done
pages=(man1/rasterfilter.1 man1/kvprintconf.1 man1/kvinspect.1 man1/korvane-printer-app.1)
[ -z "$filter" ] || pages+=("man8/$filter.8")
for page in "${pages[@]}"; do
  entry -rw-r--r-- "$mandir/$page.gz"
done
entry -rw-r--r-- "$unitdir/korvane-printer-app.service"
entry -rw-r--r-- "$docdir/copyright"
entry -rw-r--r-- "$docdir/changelog.gz"
for model in "${models[@]}"; do
  entry lrwxrwxrwx "$bindir/kvprintconf_$model" kvprintconf
  entry lrwxrwxrwx "$mandir/man1/kvprintconf_$model.1.gz" kvprintconf.1.gz
  for file in "kv${model}rc" "kv${model}func" PaperDimension ImagingArea paperinf600; do
    entry -rw-r--r-- "$modelroot/$model/inf/$file"
  done
done
# Nothing beside the layout, the documentation and the lintian overrides: no
# build or test files, no PPD (the driver program makes them), no
# uncompressed manual page.
share=$(dirname "$mandir")
unexpected=$(awk '$1 !~ /^d/ {print $6}' "$out/contents" |
  grep -vE "^\./(${bindir#/}/|${serverbin#/}/(filter|driver)/|${modelroot#/}/|${mandir#/}/man[18]/[^/]+\.gz$|${docdir#/}/|${share#/}/lintian/overrides/$package$|${unitdir#/}/korvane-printer-app\.service$)" || true)
[ -z "$unexpected" ] || fail "files outside the layout: $unexpected"

# The binaries are stripped; the copyright names the licence in Debian's
# machine-readable form.
dpkg-deb -x "$deb" "$out/root"
for binary in "${binaries[@]}"; do
  [ -f "$out/root$binary" ] || continue  # missing: reported above
  kind=$(file -b "$out/root$binary")
  [[ $kind == *", stripped"* ]] || fail "$binary is not stripped: $kind"
done
copyright=$out/root$docdir/copyright
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" &&
  grep -qx 'License: Apache-2.0' "$copyright" &&
  grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright" ||
  fail "$docdir/copyright is not a machine-readable copyright naming Apache-2.0"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is $(field Package)"
[ -n "$(field Version)" ] || fail "no Version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# The package's old name gives way to it.
for relation in Conflicts Replaces; do
  [ "$(field "$relation")" = korvane-printer-driver ] || fail "$relation is \"$(field "$relation")\", not korvane-printer-driver"
done
depends=$(field Depends)
for dependency in cups cups-filters ghostscript libcups2 zlib1g libpappl1; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$dependency" ||
    fail "Depends does not name $dependency: $depends"
done
# The rc files are configuration files: an upgrade keeps the user's defaults.
conffiles=$(dpkg-deb -I "$deb" conffiles 2>/dev/null || true)
for model in "${models[@]}"; do
  echo "$conffiles" | grep -qx "$modelroot/$model/inf/kv${model}rc" || fail "kv${model}rc is not a conffile"
done

# The printer application's unit is installed, not enabled; an upgrade
# keeps an administrator's choice; purge forgets it and deletes the
# application's state and spool. The package's own maintainer scripts run
# as dpkg runs them, with Debian's deb-systemd-helper, in a mount namespace
# whose unit folders, /var/lib, /var/spool and /run are empty: this
# machine's own are not touched (as root only).
mkdir "$out/control"
dpkg-deb -e "$deb" "$out/control"
for script in postinst prerm postrm; do
  if [ ! -f "$out/control/$script" ]; then
    fail "the package has no $script"
  else
    [ "$(stat -c %a "$out/control/$script")" = 755 ] || fail "$script has mode $(stat -c %a "$out/control/$script")"
  fi
done
unit=$unitdir/korvane-printer-app.service
maintainer_scripts="not run (needs root, a mount namespace and deb-systemd-helper)"
if [ "$(id -u)" -eq 0 ] && unshare --mount --fork true 2>/dev/null && command -v deb-systemd-helper >/dev/null &&
   [ -f "$out/root$unit" ] && [ -f "$out/control/postrm" ]; then
  cat >"$out/maintainer-scripts.sh" <<'SCRIPT'
set -u
control=$1 unit=$2 unit_source=$3
for dir in /etc/systemd/system /var/lib /var/spool /run "$(dirname "$(readlink -f "$unit")")"; do
  mount -t tmpfs kv-maint "$dir"
done
export DPKG_MAINTSCRIPT_PACKAGE=printer-driver-korvane
wants=/etc/systemd/system/multi-user.target.wants/korvane-printer-app.service
run() {  # script, arguments: as dpkg runs it
  local script=$1
  shift
  DPKG_MAINTSCRIPT_NAME=$script sh "$control/$script" "$@" || echo "FAIL: $script $* ended with status $?"
}
cp "$unit_source" "$unit"
run postinst configure ""
[ ! -e "$wants" ] || echo "FAIL: installing the package enables korvane-printer-app.service"
systemctl enable korvane-printer-app.service >/dev/null 2>&1
[ -L "$wants" ] || echo "FAIL: systemctl enable made no link"
run prerm upgrade 1.0.0
run postinst configure 1.0.0
[ -L "$wants" ] || echo "FAIL: an upgrade disabled the unit an administrator enabled"
mkdir -p /var/spool/korvane-printer-app/ppd
touch /var/lib/korvane-printer-app.state /var/spool/korvane-printer-app/ppd/kvSample.ppd
run prerm remove
rm "$unit"
run postrm remove
run postrm purge
[ ! -e "$wants" ] || echo "FAIL: purge left the unit enabled"
left=$(find /var/lib /var/spool /etc/systemd/system -name '*korvane*')
[ -z "$left" ] || echo "FAIL: left after purge: $left"
SCRIPT
  unshare --mount --fork bash "$out/maintainer-scripts.sh" "$out/control" "$unit" "$out/root$unit" \
    >"$out/maintainer-scripts.log" 2>&1 || true
  while read -r line; do
    fail "maintainer scripts: ${line#FAIL: }"
  done < <(grep '^FAIL: ' "$out/maintainer-scripts.log")
  maintainer_scripts="run: install, enable, upgrade, remove, purge"
fi

# lintian, with the overrides the package installs.
if ! command -v lintian >/dev/null; then
  [ "$failures" -eq 0 ] || exit 1
  echo "skipped: lintian is not installed (the other checks passed)"
  exit 77
fi
# Sanitizer and Debug builds are not hardened (their runtimes wrap the
# fortified calls): their packages are checked for everything else.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
unhardened=()
if [ "$(cache_value KV_SANITIZE)" = ON ] || [ "$(cache_value KV_TSAN)" = ON ] || [ "$(cache_value KV_FUZZ)" = ON ] ||
  [ "$(cache_value CMAKE_BUILD_TYPE)" = Debug ]; then
  unhardened=(--suppress-tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro)
fi
lintian --fail-on error,warning,info,pedantic --display-info --pedantic "${unhardened[@]}" "$deb" >"$out/lintian" 2>&1 ||
  fail "lintian reports tags: $(cat "$out/lintian")"

[ "$failures" -eq 0 ] || exit 1
echo "Debian package: $(basename "$deb"), ${#models[@]} model(s); maintainer scripts $maintainer_scripts; Depends: $depends"

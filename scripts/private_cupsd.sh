#!/usr/bin/env bash
# Runs a private CUPS server in the foreground, for the tests, the demo and
# the benchmark: its own configuration, spool, cache, log and temporary
# folders under ROOT; listening on 127.0.0.1:PORT only; the stock filters,
# backends and data plus the driver's CUPS filter and its driver program
# (which lists the models and makes their PPDs, as on an installed system);
# file: devices allowed. The server's process is this one (exec), so whoever started the
# script stops the server by its process id.
#
# Usage: scripts/private_cupsd.sh ROOT PORT [--filter NAME=PROGRAM]... [--driver NAME=PROGRAM]...
#                                 [--env NAME=VALUE]...
# Needs root: cupsd runs the filters as user lp.
set -euo pipefail
root=$1 port=$2
shift 2
filters=() drivers=() envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --filter) filters+=("$2"); shift 2 ;;
    --driver) drivers+=("$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    *) echo "private_cupsd.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

stock_bin=/usr/lib/cups
stock_data=/usr/share/cups
mkdir -p "$root"/{etc,spool,cache,log,state,tmp,bin/filter,bin/driver,data/model}
chmod 755 "$root"
# The filters run as lp and write their temporary files here.
chown lp:lp "$root/tmp"
chmod 700 "$root/tmp"

# ServerBin: the stock programs, and filter and driver folders with the
# stock ones plus the driver's. DataDir: the stock data.
for entry in "$stock_bin"/*; do
  case $(basename "$entry") in
    filter|driver) ;;
    *) ln -sfn "$entry" "$root/bin/" ;;
  esac
done
ln -sf "$stock_bin"/filter/* "$root/bin/filter/"
[ ! -d "$stock_bin/driver" ] || find "$stock_bin/driver" -mindepth 1 -maxdepth 1 -exec ln -sf {} "$root/bin/driver/" \;
for filter in "${filters[@]}"; do
  ln -sfn "${filter#*=}" "$root/bin/filter/${filter%%=*}"
done
for driver in "${drivers[@]}"; do
  ln -sfn "${driver#*=}" "$root/bin/driver/${driver%%=*}"
done
for entry in "$stock_data"/*; do
  [ "$(basename "$entry")" = model ] || ln -sfn "$entry" "$root/data/"
done

cat >"$root/etc/cupsd.conf" <<CONF
LogLevel debug
Listen 127.0.0.1:$port
Browsing No
WebInterface No
DefaultAuthType None
MaxJobs 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
CONF
{
  cat <<CONF
ServerRoot $root/etc
ServerBin $root/bin
DataDir $root/data
CacheDir $root/cache
StateDir $root/state
RequestRoot $root/spool
TempDir $root/tmp
ErrorLog $root/log/error_log
AccessLog $root/log/access_log
PageLog $root/log/page_log
Printcap /dev/null
User lp
Group lp
SystemGroup root
FileDevice Yes
CONF
  for env in "${envs[@]}"; do
    echo "SetEnv ${env%%=*} ${env#*=}"
  done
} >"$root/etc/cups-files.conf"

exec /usr/sbin/cupsd -f -c "$root/etc/cupsd.conf" -s "$root/etc/cups-files.conf"

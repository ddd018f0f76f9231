#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# As root it installs what is missing with apt-get; otherwise it names them.
# Usage: scripts/install_deps.sh [extra packages...]
set -euo pipefail

packages=(build-essential cmake zlib1g-dev libgtest-dev libcups2-dev libpappl-dev "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing, then runs the
# extra set-up steps in scripts/setup.d/. Safe to run again: it only installs what is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")
missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "==> Installing Debian packages: ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "error: installing packages needs root (run as root or with sudo)" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
else
    echo "==> All ${#wanted[@]} Debian packages already installed"
fi

if [ -d "$here/setup.d" ]; then
    for step in "$here"/setup.d/*.sh; do
        [ -e "$step" ] || continue
        echo "==> Set-up step $(basename "$step")"
        bash "$step"
    done
fi

#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/debian-packages.txt (or in
# the list file given as an argument) that are not installed yet. With
# everything present it installs nothing and asks no package registry. Lines
# marked "fuzz:" (the fuzz tree's compiler) are installed only with --fuzz
# (scripts/fuzz.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
list="$here/debian-packages.txt"
with_fuzz=0
for arg in "$@"; do
  if [[ "$arg" == "--fuzz" ]]; then with_fuzz=1; else list="$arg"; fi
done
mapfile -t wanted < <(grep -v '^\s*#' "$list" |
  if ((with_fuzz)); then sed 's/^\s*fuzz://'; else grep -v '^\s*fuzz:'; fi |
  sed 's/\s//g' | grep -v '^$')
# One dpkg-query for the whole list (one per package takes seconds); a
# package it does not know prints nothing and counts as missing.
declare -A installed=()
while IFS=$'\t' read -r name status; do
  if [[ "$status" == "install ok installed" ]]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  if [[ -z "${installed[${p%%:*}]:-}" ]]; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [[ "$(id -u)" != 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Runs a Windows test program under Wine, with a Wine prefix of its own that
# the first run makes and later runs reuse; a lock keeps runs side by side
# from making it twice.
#
#   run_under_wine.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail
prefix=$1
shift

export WINEPREFIX=${prefix} WINEARCH=win32 WINEDEBUG=-all
# The wineserver keeps its socket folder in TMPDIR and leaves it there; in a
# folder beside the prefix, it stays out of the user's TMPDIR.
mkdir -p "${prefix}.tmp"
export TMPDIR=${prefix}.tmp
# Inside, Windows' ANSI code page 1252; outside, file names in UTF-8.
export LC_ALL=C.UTF-8

(
  flock 9
  if [[ ! -e ${prefix}/.made ]]; then
    rm -rf "${prefix}"
    # Neither Mono nor Gecko: the tests need none, and their installers ask.
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
    wineserver --wait  # wineboot returns before the prefix is written
    touch "${prefix}/.made"
  fi
) 9>"${prefix}.lock"

exec wine "$@"

#!/usr/bin/env bash
# A run under Wine leaves nothing in the user's TMPDIR: the wineserver's
# socket folder, which it never removes, goes beside the prefix instead.
#
#   wine_tmpdir_test.sh RUN_UNDER_WINE PREFIX PROGRAM
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "${scratch}"' EXIT
TMPDIR=${scratch} "$1" "$2" "$3" --gtest_list_tests >/dev/null
left=$(ls -A "${scratch}")
if [[ -n ${left} ]]; then
  echo "the run under Wine left in TMPDIR: ${left}"
  exit 1
fi

#!/usr/bin/env bash
# Builds and tests every preset: host (with a short benchmark run), i686
# (under qemu-i386 where needed; its build also brings the win32 preset's
# OzaChao.dll up to date, since its tests run the DLL), asan, win32 and web
# (the browser page in Chromium, and the reader's suites under Node); then
# runs the docs' examples (scripts/check-docs.sh, its own cases first) and
# fuzzes every fuzz target briefly. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

presets=(host i686 asan win32 web)
for preset in "${presets[@]}"; do
  echo "=== ${preset}"
  start=${SECONDS}
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
  echo "=== ${preset} took $((SECONDS - start)) s"
done

echo "=== docs"
tests/docs/check_docs_test.sh
scripts/check-docs.sh

echo "=== fuzz"
scripts/fuzz.sh smoke

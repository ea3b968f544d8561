#!/usr/bin/env bash
# Builds the two release archives from the committed tree, in fresh build
# folders under build/release/, copies them there and writes their SHA-256
# sums beside them (SHA256SUMS, as sha256sum writes them), then prints the
# sums and names:
#   build/release/OzaChao-<version>.zip          the mod folder, for players
#   build/release/OzaChao-checker-<version>.zip  the browser page, for modders
# The archives' time stamps are SOURCE_DATE_EPOCH where it is set, else the
# last commit's time: a release of one commit is the same bytes wherever it
# is built. Refuses (status 2) while tracked files have uncommitted changes,
# whose archives would not be the commit's.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! changed=$(git status --porcelain --untracked-files=no 2>/dev/null); then
  echo "release: not a git checkout: a release is built from a commit" >&2
  exit 2
fi
if [[ -n ${changed} ]]; then
  echo "release: tracked files have uncommitted changes; commit or stash them first" >&2
  exit 2
fi

release=build/release
rm -rf "${release}"
mkdir -p "${release}"
log=${release}/build.log
for preset in win32 web; do
  if ! { cmake --preset "${preset}" -B "${release}/${preset}" -DOZA_BUILD_TESTS=OFF &&
         cmake --build "${release}/${preset}" --target package; } >>"${log}" 2>&1; then
    echo "release: the ${preset} build failed; see ${log}" >&2
    exit 1
  fi
done

cp "${release}"/win32/OzaChao-*.zip "${release}"/web/OzaChao-checker-*.zip "${release}/"
cd "${release}"
sha256sum OzaChao-*.zip >SHA256SUMS
cat SHA256SUMS

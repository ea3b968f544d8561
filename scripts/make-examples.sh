#!/usr/bin/env bash
# Makes the files that the docs' examples work on, from what the builds
# wrote: the sample mod folder of the host preset (build/host/sample-mod) and
# the mod folder that the win32 preset installs.
#
#   scripts/make-examples.sh DIR      makes in DIR:
#     my-mod/          the installed mod folder (OzaChao.dll, mod.ini,
#                      LICENSE, gd_PC/README.txt) with the four model files
#     my-mod-broken/   my-mod, the Pelli jewel's node reference at 0xC4
#                      pointing outside the data block
#     my-mod-short/    my-mod without the Torvik shoes, the jewel cut to
#                      0x28 bytes
#     sample.sa2mdl    the sample Pelli chao
#     broken.sa2mdl    it, the right node's sibling at 0x128 pointing back to
#                      the root at 0x12C
#   scripts/make-examples.sh --pictures
#                      draws docs/tree-broken.png, docs/map-sample.png and
#                      docs/map-broken.png from those files, in a scratch
#                      folder that it removes
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/make-examples.sh DIR | --pictures" >&2
  exit 2
}

need() {
  if [[ ! -f ${root}/$1 ]]; then
    echo "make-examples: ${root}/$1 is missing: build the $2 preset first (cmake --preset $2 && cmake --build --preset $2)" >&2
    exit 1
  fi
}

# Writes the 32-bit little-endian VALUE at OFFSET of FILE, in place.
patch_u32() {
  local file=$1 offset=$2 value=$3
  printf '%b' "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((value & 0xff)) $((value >> 8 & 0xff)) \
    $((value >> 16 & 0xff)) $((value >> 24 & 0xff)))" |
    dd of="${file}" bs=1 seek=$((offset)) conv=notrunc status=none
}

make_examples() {
  local dir=$1 name
  local models=(OzaTorvikChao OzaTorvikShoes OzaPelliChao OzaPelliJewel)
  for name in "${models[@]}"; do
    need "build/host/sample-mod/gd_PC/${name}.sa2mdl" host
  done
  need build/win32/mod/OzaChao.dll win32
  for name in my-mod my-mod-broken my-mod-short sample.sa2mdl broken.sa2mdl; do
    if [[ -e ${dir}/${name} || -L ${dir}/${name} ]]; then
      echo "make-examples: ${dir}/${name} exists already" >&2
      exit 1
    fi
  done

  # The mod folder as players install it, then the model files they add.
  cmake --install "${root}/build/win32" --prefix "${dir}/my-mod" >/dev/null
  for name in "${models[@]}"; do
    cp "${root}/build/host/sample-mod/gd_PC/${name}.sa2mdl" "${dir}/my-mod/gd_PC/"
  done

  cp -R "${dir}/my-mod" "${dir}/my-mod-broken"
  patch_u32 "${dir}/my-mod-broken/gd_PC/OzaPelliJewel.sa2mdl" 0xC4 0x4000

  cp -R "${dir}/my-mod" "${dir}/my-mod-short"
  rm "${dir}/my-mod-short/gd_PC/OzaTorvikShoes.sa2mdl"
  truncate -s $((0x28)) "${dir}/my-mod-short/gd_PC/OzaPelliJewel.sa2mdl"

  cp "${dir}/my-mod/gd_PC/OzaPelliChao.sa2mdl" "${dir}/sample.sa2mdl"
  cp "${dir}/sample.sa2mdl" "${dir}/broken.sa2mdl"
  patch_u32 "${dir}/broken.sa2mdl" 0x128 0x12C
}

# Runs mdltool with ARGS in the scratch folder (so that the pictures name the
# files as the docs do) into OUT, expecting the exit status EXPECTED: a file
# that does not load is drawn all the same, with status 1.
draw() {
  local expected=$1 out=$2 status=0
  shift 2
  (cd "${scratch}" && "${root}/build/host/tools/mdltool" "$@") >"${out}" 2>"${scratch}/errors" || status=$?
  if ((status != expected)); then
    cat "${scratch}/errors" >&2
    echo "make-examples: mdltool $* exited ${status}, not ${expected}" >&2
    exit 1
  fi
}

make_pictures() {
  need build/host/tools/mdltool host
  scratch=$(mktemp -d)
  trap 'rm -rf "${scratch}"' EXIT
  make_examples "${scratch}"
  draw 1 "${scratch}/tree-broken.svg" tree --svg broken.sa2mdl
  draw 0 "${scratch}/map-sample.svg" map --svg sample.sa2mdl
  draw 1 "${scratch}/map-broken.svg" map --svg broken.sa2mdl
  rsvg-convert -z 0.8 -o "${root}/docs/tree-broken.png" "${scratch}/tree-broken.svg"
  rsvg-convert -o "${root}/docs/map-sample.png" "${scratch}/map-sample.svg"
  rsvg-convert -o "${root}/docs/map-broken.png" "${scratch}/map-broken.svg"
}

if (($# != 1)) || [[ $1 == -* && $1 != --pictures ]]; then
  usage
fi
if [[ $1 == --pictures ]]; then
  make_pictures
else
  make_examples "$1"
fi

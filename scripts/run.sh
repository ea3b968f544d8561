#!/usr/bin/env bash
# The README's main command: installs what is missing, builds what players
# install, OzaChao.dll (win32 preset), and modhost (i686 preset: the stand-in
# host is a 32-bit program), and runs the mod from the DLL on the sample mod
# folder that the build writes with the project's own writer
# (build/i686/sample-mod): every call into "CWE", then the four model files.
# It also builds mdltool (host preset) and checks the sample model files with
# it, which prints nothing when they all load whole.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset i686 >/dev/null
cmake --build --preset i686 --target modhost win32_dll
cmake --preset host >/dev/null
cmake --build --preset host --target mdltool sample_mod

# The build's own choice: empty where this machine runs 32-bit programs itself,
# qemu-i386 where it cannot.
emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:STRING=//p' build/i686/CMakeCache.txt)

echo
${emulator:+"${emulator}"} build/i686/tools/modhost/modhost run --dll
build/host/tools/mdltool check build/host/sample-mod/gd_PC/*.sa2mdl

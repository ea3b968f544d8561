#!/usr/bin/env bash
# The docs test's own rules, one case each: scripts/check-docs.sh run on a
# small page in a copy of the checkout's scripts, whose build folders lead to
# the real builds (host, win32; i686's modhost with a cache that names the
# emulator, none or a stand-in), must say exactly what the case expects and
# exit with its status. Run by scripts/test.sh before the docs test itself.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

for needed in build/host/tools/mdltool build/i686/tools/modhost/modhost build/win32/mod/OzaChao.dll; do
  if [[ ! -e ${root}/${needed} ]]; then
    echo "check_docs_test: ${root}/${needed} is missing: build the host and i686 presets first" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "${scratch}"' EXIT

# A checkout of the two scripts in FOLDER whose i686 build names EMULATOR.
make_checkout() {
  local folder=$1 emulator=$2
  mkdir -p "${folder}/scripts" "${folder}/build/i686/tools/modhost"
  cp "${root}/scripts/check-docs.sh" "${root}/scripts/make-examples.sh" "${folder}/scripts/"
  ln -s "${root}/build/host" "${folder}/build/host"
  ln -s "${root}/build/win32" "${folder}/build/win32"
  ln -s "${root}/build/i686/tools/modhost/modhost" "${folder}/build/i686/tools/modhost/modhost"
  printf 'CMAKE_CROSSCOMPILING_EMULATOR:STRING=%s\n' "${emulator}" >"${folder}/build/i686/CMakeCache.txt"
}

# What runs modhost where the machine needs an emulator: it says so, then
# runs the program as it is.
cat >"${scratch}/emulator" <<'EOF'
#!/bin/sh
echo "(emulated)"
exec "$@"
EOF
chmod +x "${scratch}/emulator"
make_checkout "${scratch}/native" ''
make_checkout "${scratch}/emulated" "${scratch}/emulator"
make_checkout "${scratch}/no-dll" ''
rm "${scratch}/no-dll/build/win32"
make_checkout "${scratch}/no-mdltool" ''
rm "${scratch}/no-mdltool/build/host"

cases=0
failures=0

# check NAME CHECKOUT STATUS EXPECTED PAGE...: runs check-docs.sh of CHECKOUT
# on the PAGEs (texts, written to page1.md, page2.md...) and wants its
# output to be EXPECTED and its status STATUS.
check() {
  local name=$1 checkout=${scratch}/$2 status=$3 expected=$4 actual page index=0 got=0
  shift 4
  local pages=()
  for page in "$@"; do
    index=$((index + 1))
    printf '%s' "${page}" >"${checkout}/page${index}.md"
    pages+=("${checkout}/page${index}.md")
  done
  mkdir "${scratch}/tmp"
  actual=$(TMPDIR=${scratch}/tmp "${checkout}/scripts/check-docs.sh" "${pages[@]}" 2>&1) || got=$?
  rm -f "${pages[@]}"
  cases=$((cases + 1))
  if [[ ${actual} != "${expected}" || ${got} -ne ${status} ]]; then
    failures=$((failures + 1))
    echo "check_docs_test: ${name}: exit status ${got} (expected ${status})"
    diff -u --label expected --label actual <(printf '%s\n' "${expected}") <(printf '%s\n' "${actual}")
  fi
  if ! rmdir "${scratch}/tmp" 2>/dev/null; then
    failures=$((failures + 1))
    echo "check_docs_test: ${name}: left behind in TMPDIR: $(ls -A "${scratch}/tmp")"
    rm -rf "${scratch}/tmp"
  fi
}

ok() { echo "check-docs: $1 commands in $2 files, 0 not as shown, ${3:-0} blocks skipped"; }

check "an output as shown passes" native 0 "$(ok 1 1)" \
  $'```console\n$ echo one; echo two >&2\none\ntwo\n```\n'

check "a changed line fails, naming the page, the command's line and the diff" native 1 \
  "check-docs: page1.md:3: \$ echo one
--- expected (page1.md)
+++ actual
@@ -1 +1 @@
-two
+one
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'text\n```console\n$ echo one\ntwo\n```\n'

check "a non-zero status is its own last line" native 0 "$(ok 1 1)" \
  $'```console\n$ echo no; exit 3\nno\n[3]\n```\n'

check "a status not shown fails" native 1 \
  "check-docs: page1.md:2: \$ false
--- expected (page1.md)
+++ actual
@@ -0,0 +1 @@
+[1]
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ false\n```\n'

check "a status shown for a command that succeeds fails" native 1 \
  "check-docs: page1.md:2: \$ true
--- expected (page1.md)
+++ actual
@@ -1 +0,0 @@
-[1]
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ true\n[1]\n```\n'

check "an empty line shown where nothing comes fails" native 1 \
  "check-docs: page1.md:2: \$ true
--- expected (page1.md)
+++ actual
@@ -1 +0,0 @@
-
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ true\n\n```\n'

check "a line that comes but is not shown fails" native 1 \
  "check-docs: page1.md:2: \$ echo a; echo
--- expected (page1.md)
+++ actual
@@ -1 +1,2 @@
 a
+
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ echo a; echo\na\n```\n'

check "<TMP> stands for a temporary folder's path and <TIME> for a duration" native 0 "$(ok 2 1)" \
  $'```console\n$ echo "in ${TMPDIR}/x.1: 1.5 s, then 12ms"\nin <TMP>: <TIME>, then <TIME>\n$ echo "${TMPDIR}"\n<TMP>\n```\n'

check "<TMP> stands for no text but a path" native 1 \
  "check-docs: page1.md:2: \$ echo in x
--- expected (page1.md)
+++ actual
@@ -1 +1 @@
-in <TMP>
+in x
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ echo in x\nin <TMP>\n```\n'

check "<TIME> stands for no word but a duration" native 1 \
  "check-docs: page1.md:2: \$ echo took soon
--- expected (page1.md)
+++ actual
@@ -1 +1 @@
-took <TIME>
+took soon
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ echo took soon\ntook <TIME>\n```\n'

check "beside a mask the rest of the line stands for itself" native 0 "$(ok 1 1)" \
  $'```console\n$ echo \'/x (a+b) [c] $d ^e {f} |g ?h *i \\j.\'\n<TMP> (a+b) [c] $d ^e {f} |g ?h *i \\j.\n```\n'

check "beside a mask a dot is a dot" native 1 \
  "check-docs: page1.md:2: \$ echo /x abc
--- expected (page1.md)
+++ actual
@@ -1 +1 @@
-<TMP> a.c
+/x abc
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ echo /x abc\n<TMP> a.c\n```\n'

check "a trailing backslash continues the command" native 0 "$(ok 1 1)" \
  $'```console\n$ echo a \\\n  b\na b\n```\n'

check "an output line that ends in a backslash is output" native 0 "$(ok 2 1)" \
  $'```console\n$ echo \'a\\\'\na\\\n$ echo b\nb\n```\n'

check "a command reads no input" native 0 "$(ok 2 1)" \
  $'```console\n$ cat\n$ echo next\nnext\n```\n'

check "the blocks of a page share a folder that holds the examples" native 0 "$(ok 3 1)" \
  $'```console\n$ ls my-mod-short/gd_PC\nOzaPelliChao.sa2mdl\nOzaPelliJewel.sa2mdl\nOzaTorvikChao.sa2mdl\nREADME.txt\n$ touch made\n```\ntext\n```console\n$ ls made\nmade\n```\n'

check "each page has a folder of its own" native 1 \
  "check-docs: page2.md:2: \$ ls made
--- expected (page2.md)
+++ actual
@@ -1 +1,2 @@
-made
+ls: cannot access 'made': No such file or directory
+[2]
check-docs: 2 commands in 2 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ touch made\n```\n' $'```console\n$ ls made\nmade\n```\n'

check "mdltool and modhost are on PATH" native 0 "$(ok 2 1)" \
  $'```console\n$ mdltool check my-mod-broken/gd_PC | cut -c1-40\nmy-mod-broken/gd_PC/OzaPelliJewel.sa2mdl\n$ modhost evolve b0=2 82=81 8e=2 32=10 33=1 | tail -n 1\nCheckPelliEvolution: 0, no message\n```\n'

check "modhost runs through the i686 build's emulator" emulated 0 "$(ok 1 1)" \
  $'```console\n$ modhost evolve b0=2 82=81 8e=2 32=10 33=1 | head -n 1\n(emulated)\n```\n'

check "a block marked native only is skipped, with its reason, under an emulator" emulated 0 \
  "check-docs: page1.md:2: skipped, modhost runs under emulator: no filter there
check-docs: 1 commands in 1 files, 0 not as shown, 1 blocks skipped" \
  $'<!-- docs-test: native 32-bit only: no filter there -->\n```console\n$ false\n```\n```console\n$ true\n```\n'

check "a block marked native only runs where modhost runs natively" native 1 \
  "check-docs: page1.md:3: \$ false
--- expected (page1.md)
+++ actual
@@ -0,0 +1 @@
+[1]
check-docs: 1 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'<!-- docs-test: native 32-bit only: no filter there -->\n```console\n$ false\n```\n'

check "other blocks are not run" native 0 "$(ok 0 1)" \
  $'```sh\n$ false\n```\n```text\n$ false\n```\n'

check "output with no command before it fails" native 1 \
  "check-docs: page1.md:2: a console block's output with no command before it (show it as \`\`\`text)
check-docs: 0 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\nan output\n```\n'

check "a block left open fails" native 1 \
  "check-docs: page1.md: a console block is not closed
check-docs: 0 commands in 1 files, 1 not as shown, 0 blocks skipped" \
  $'```console\n$ true\n'

check "a build that is missing is named" no-mdltool 1 \
  "check-docs: ${scratch}/no-mdltool/build/host/tools/mdltool is missing: build the host and i686 presets first" \
  $'```console\n$ true\n```\n'

check "examples that cannot be made end the run" no-dll 1 \
  "make-examples: ${scratch}/no-dll/build/win32/mod/OzaChao.dll is missing: build the win32 preset first (cmake --preset win32 && cmake --build --preset win32)" \
  $'```console\n$ true\n```\n'

# make-examples.sh itself: what it refuses.
examples() {
  local name=$1 status=$2 expected=$3 actual got=0
  shift 3
  actual=$(TMPDIR=${scratch}/tmp "${scratch}/native/scripts/make-examples.sh" "$@" 2>&1) || got=$?
  cases=$((cases + 1))
  if [[ ${actual} != "${expected}" || ${got} -ne ${status} ]]; then
    failures=$((failures + 1))
    echo "check_docs_test: ${name}: exit status ${got} (expected ${status}), said: ${actual}"
  fi
}
usage='usage: scripts/make-examples.sh DIR | --pictures'
examples "make-examples takes one folder" 2 "${usage}"
examples "make-examples takes no second folder" 2 "${usage}" "${scratch}/a" "${scratch}/b"
examples "make-examples takes no other option" 2 "${usage}" --picture
examples "make-examples fills a folder" 0 "" "${scratch}/made"
examples "make-examples leaves examples already there alone" 1 \
  "make-examples: ${scratch}/made/my-mod exists already" "${scratch}/made"
rm -r "${scratch}/made/my-mod"
examples "make-examples leaves each example already there alone" 1 \
  "make-examples: ${scratch}/made/my-mod-broken exists already" "${scratch}/made"
rm -r "${scratch}/made"

# The docs' pictures, drawn again, are the committed ones, and nothing else
# is left in the checkout or in TMPDIR.
mkdir "${scratch}/native/docs" "${scratch}/tmp"
examples "make-examples draws the pictures" 0 "" --pictures
cases=$((cases + 1))
for picture in tree-broken.png map-sample.png map-broken.png; do
  if ! cmp -s "${scratch}/native/docs/${picture}" "${root}/docs/${picture}"; then
    failures=$((failures + 1))
    echo "check_docs_test: docs/${picture} drawn again differs from the committed one"
  fi
done
made=$(find "${scratch}/native/docs" "${scratch}/tmp" -mindepth 1 -printf '%P\n' | sort | paste -sd ' ')
if [[ ${made} != 'map-broken.png map-sample.png tree-broken.png' ]]; then
  failures=$((failures + 1))
  echo "check_docs_test: make-examples --pictures made ${made}"
fi

echo "check_docs_test: ${cases} cases, ${failures} failed"
((failures == 0))

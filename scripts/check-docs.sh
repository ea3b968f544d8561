#!/usr/bin/env bash
# Runs the examples of the docs and fails when one of them no longer prints
# what the doc shows. Part of scripts/test.sh; needs the host, i686 and win32
# builds.
#
#   scripts/check-docs.sh [FILE...]   (default: README.md, CONTRIBUTING.md,
#                                      docs/*.md)
#
# Every ```console block is run. In it a line starting "$ " is a command (a
# trailing backslash continues it on the next line), and the lines after it,
# up to the next command or the block's end, are its standard output and
# error as they come; a command that exits with status N other than 0 ends
# them with a line "[N]". In the expected lines <TMP> stands for the path of
# a temporary folder and <TIME> for a measured duration. Each command runs
# in a bash of its own, from a folder that scripts/make-examples.sh filled,
# with mdltool and modhost on PATH (modhost through the i686 build's
# emulator where this machine needs one), TMPDIR a scratch folder and the
# locale C.UTF-8, so that system messages are the same everywhere; the
# blocks of one file share that folder, in order, so what one makes the next
# finds. A block whose output differs under the emulator follows a line
#   <!-- docs-test: native 32-bit only: REASON -->
# and is skipped, with REASON said, where modhost runs emulated.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mdltool=${root}/build/host/tools/mdltool
modhost=${root}/build/i686/tools/modhost/modhost
for program in "${mdltool}" "${modhost}"; do
  if [[ ! -x ${program} ]]; then
    echo "check-docs: ${program} is missing: build the host and i686 presets first" >&2
    exit 1
  fi
done
emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:STRING=//p' "${root}/build/i686/CMakeCache.txt")

if (($# > 0)); then
  files=("$@")
else
  files=()
  for file in "${root}/README.md" "${root}/CONTRIBUTING.md" "${root}"/docs/*.md; do
    [[ -f ${file} ]] && files+=("${file}")
  done
fi

scratch=$(mktemp -d)
trap 'rm -rf "${scratch}"' EXIT
mkdir "${scratch}/bin" "${scratch}/tmp"
ln -s "${mdltool}" "${scratch}/bin/mdltool"
if [[ -n ${emulator} ]]; then
  printf '#!/bin/sh\nexec %q %q "$@"\n' "${emulator}" "${modhost}" >"${scratch}/bin/modhost"
  chmod +x "${scratch}/bin/modhost"
else
  ln -s "${modhost}" "${scratch}/bin/modhost"
fi

# The expected LINE as an extended regular expression matching the whole
# line, its masks as patterns and everything else as it stands.
line_pattern() {
  local line=$1 pattern='' char
  while [[ -n ${line} ]]; do
    if [[ ${line} == '<TMP>'* ]]; then
      pattern+='/[^[:space:]]*'
      line=${line:5}
    elif [[ ${line} == '<TIME>'* ]]; then
      pattern+='[0-9][0-9.,]*[[:space:]]?[[:alpha:]µ]*'
      line=${line:6}
    else
      char=${line:0:1}
      line=${line:1}
      case ${char} in
        [][\\.^\$\|?*+\(\)\{\}]) pattern+="\\${char}" ;;
        *) pattern+=${char} ;;
      esac
    fi
  done
  printf '^%s$' "${pattern}"
}

commands=0
failed=0
skipped=0

# Runs the command of FILE's line LINE and compares its output with the
# expected lines that follow in the arguments.
check_command() {
  local file=$1 line=$2 command=$3 folder=$4 status=0 index pattern
  shift 4
  local expected=("$@") actual=()
  (cd "${folder}" && PATH="${scratch}/bin:${PATH}" TMPDIR="${scratch}/tmp" LC_ALL=C.UTF-8 \
    timeout 120 bash -c "${command}") >"${scratch}/output" 2>&1 </dev/null || status=$?
  mapfile -t actual <"${scratch}/output"
  ((status != 0)) && actual+=("[${status}]")
  # A line that matches its masked expectation is shown as expected, so that
  # the diff holds only what differs.
  for index in "${!actual[@]}"; do
    if ((index < ${#expected[@]})) && [[ ${expected[index]} == *'<TMP>'* || ${expected[index]} == *'<TIME>'* ]]; then
      pattern=$(line_pattern "${expected[index]}")
      [[ ${actual[index]} =~ ${pattern} ]] && actual[index]=${expected[index]}
    fi
  done
  commands=$((commands + 1))
  if ((${#expected[@]} != ${#actual[@]})) ||
    [[ $(printf "%s\n" "${expected[@]}") != "$(printf "%s\n" "${actual[@]}")" ]]; then
    failed=$((failed + 1))
    echo "check-docs: ${file#"${root}/"}:${line}: \$ ${command}"
    diff -u --label "expected (${file#"${root}/"})" --label actual \
      <(((${#expected[@]} > 0)) && printf '%s\n' "${expected[@]}") \
      <(((${#actual[@]} > 0)) && printf '%s\n' "${actual[@]}")
  fi
}

check_file() {
  local file=$1 folder='' number=0 text in_block=0 skip='' previous=''
  local command='' command_line=0 continued=0 expected=()
  flush() {
    if [[ -n ${command} ]]; then
      check_command "${file}" "${command_line}" "${command}" "${folder}" "${expected[@]}"
    fi
    command=''
    expected=()
  }
  while IFS= read -r text || [[ -n ${text} ]]; do
    number=$((number + 1))
    if ((in_block == 0)); then
      if [[ ${text} == '```console' ]]; then
        in_block=1
        skip=''
        if [[ ${previous} =~ ^'<!-- docs-test: native 32-bit only: '(.*)' -->'$ && -n ${emulator} ]]; then
          skip=${BASH_REMATCH[1]}
          skipped=$((skipped + 1))
          echo "check-docs: ${file#"${root}/"}:${number}: skipped, modhost runs under ${emulator##*/}: ${skip}"
        fi
        if [[ -z ${folder} ]]; then
          folder=$(mktemp -d "${scratch}/examples-XXXXXX")
          "${root}/scripts/make-examples.sh" "${folder}" || exit 1
        fi
      fi
      previous=${text}
      continue
    fi
    if [[ ${text} == '```' ]]; then
      in_block=0
      flush
      previous=${text}
      continue
    fi
    [[ -n ${skip} ]] && continue
    if ((continued)); then
      command+=$'\n'${text}
    elif [[ ${text} == '$ '* ]]; then
      flush
      command=${text:2}
      command_line=${number}
    elif [[ -z ${command} ]]; then
      echo "check-docs: ${file#"${root}/"}:${number}: a console block's output with no command before it (show it as \`\`\`text)"
      failed=$((failed + 1))
      continue
    else
      expected+=("${text}")
    fi
    continued=0
    [[ ${text} == *\\ && ${#expected[@]} -eq 0 ]] && continued=1
  done <"${file}"
  if ((in_block)); then
    echo "check-docs: ${file#"${root}/"}: a console block is not closed"
    failed=$((failed + 1))
  fi
}

for file in "${files[@]}"; do
  check_file "$(cd "$(dirname "${file}")" && pwd)/$(basename "${file}")"
done

echo "check-docs: ${commands} commands in ${#files[@]} files, ${failed} not as shown, ${skipped} blocks skipped"
((failed == 0))

#!/usr/bin/env bash
# Builds the fuzz preset and runs its libFuzzer targets (fuzz/).
#
#   scripts/fuzz.sh smoke [SECONDS]     every target for SECONDS (default 45) from the
#                                       committed seeds; fails on any finding
#   scripts/fuzz.sh campaign [SECONDS]  every target for SECONDS (default 3600) in turn,
#                                       growing its corpus in build/fuzz-corpus/TARGET
#   scripts/fuzz.sh coverage            line coverage of model/ and of the PE parse that
#                                       the committed seeds reach, and with the campaign
#                                       corpus added
#   scripts/fuzz.sh seeds               rewrites fuzz/corpus/ with the project's writers
#
# pe_file also starts from the win32 preset's OzaChao.dll, built first when it
# is not there. A finding is written to fuzz/findings/TARGET-*. Copied into
# fuzz/regressions/TARGET/, it is replayed by the ordinary test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(load_model chunk_list pe_file)
build=build/fuzz
module_dll=build/win32/mod/OzaChao.dll

build_fuzz_preset() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
}

# The committed inputs of a target: its seeds and the findings kept as tests.
committed_inputs() {
  echo "fuzz/corpus/$1"
  if [[ -d fuzz/regressions/$1 ]]; then
    echo "fuzz/regressions/$1"
  fi
}

# The inputs a run starts from: the committed ones, and for pe_file the
# module's DLL, which is built, not committed.
seed_inputs() {
  committed_inputs "$1"
  if [[ $1 == pe_file ]]; then
    if [[ ! -f $module_dll ]]; then
      cmake --preset win32 >/dev/null
      cmake --build --preset win32 >&2
    fi
    mkdir -p "$build/module-dll"
    cp "$module_dll" "$build/module-dll/"
    echo "$build/module-dll"
  fi
}

dictionary() {
  if [[ $1 == pe_file ]]; then
    echo fuzz/pe.dict
  else
    echo fuzz/model.dict
  fi
}

# run TARGET SECONDS CORPUS LOG: fuzzes, writing new inputs to CORPUS.
run() {
  local target=$1 seconds=$2 corpus=$3 log=$4
  mkdir -p "$corpus" fuzz/findings
  local inputs
  mapfile -t inputs < <(seed_inputs "$target")
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="$(dictionary "$target")" -print_final_stats=1 \
    -artifact_prefix="fuzz/findings/$target-" "$corpus" "${inputs[@]}" >"$log" 2>&1
}

# Prints what a run did; on a finding, the report itself.
summarize() {
  local target=$1 status=$2 log=$3
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if ((status == 0)); then
    echo "fuzz $target: ${runs:-?} inputs, no finding"
  else
    tail -n 60 "$log"
    echo "fuzz $target: FINDING (exit $status), see fuzz/findings/ and $log" >&2
  fi
}

smoke() {
  local seconds=${1:-45} failed=0
  build_fuzz_preset
  # The targets share nothing, so they run side by side.
  local -A pids
  for target in "${targets[@]}"; do
    local corpus=$build/smoke-corpus/$target
    rm -rf "$corpus"
    run "$target" "$seconds" "$corpus" "$build/smoke-$target.log" &
    pids[$target]=$!
  done
  for target in "${targets[@]}"; do
    local status=0
    wait "${pids[$target]}" || status=$?
    summarize "$target" "$status" "$build/smoke-$target.log"
    ((status == 0)) || failed=1
  done
  return "$failed"
}

campaign() {
  local seconds=${1:-3600} failed=0
  build_fuzz_preset
  for target in "${targets[@]}"; do
    local status=0
    echo "fuzz $target: ${seconds}s, corpus build/fuzz-corpus/$target"
    run "$target" "$seconds" "build/fuzz-corpus/$target" "build/fuzz-corpus/$target.log" ||
      status=$?
    summarize "$target" "$status" "build/fuzz-corpus/$target.log"
    grep -E '^stat::|^Done' "build/fuzz-corpus/$target.log" || true
    ((status == 0)) || failed=1
  done
  return "$failed"
}

coverage() {
  local cov=build/fuzz-coverage
  cmake --preset fuzz -B "$cov" -DOZA_SANITIZE=OFF -DOZA_FUZZ_COVERAGE=ON >/dev/null
  cmake --build "$cov"
  # llvm-cov takes the first program as it stands and the others after -object.
  local programs=("$cov/fuzz/${targets[0]}_fuzzer")
  for target in "${targets[@]:1}"; do
    programs+=(-object "$cov/fuzz/${target}_fuzzer")
  done

  local sets=(committed)
  if [[ -d build/fuzz-corpus ]]; then
    sets+=(campaign)
  fi
  for set in "${sets[@]}"; do
    rm -rf "$cov/profiles"
    for target in "${targets[@]}"; do
      local inputs
      mapfile -t inputs < <(seed_inputs "$target")
      if [[ $set == campaign && -d build/fuzz-corpus/$target ]]; then
        inputs+=("build/fuzz-corpus/$target")
      fi
      # -runs=0 runs every input once and fuzzes nothing.
      LLVM_PROFILE_FILE="$cov/profiles/$target-%p.profraw" \
        "$cov/fuzz/${target}_fuzzer" -runs=0 "${inputs[@]}" >/dev/null 2>&1
    done
    llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/$set.profdata"
    echo "=== line coverage of model/ and the PE parse, $set inputs"
    llvm-cov report "${programs[@]}" -instr-profile="$cov/$set.profdata" "$PWD/model" \
      "$PWD/host/pe_file.cpp"
  done
}

seeds() {
  build_fuzz_preset
  rm -rf fuzz/corpus
  "$build/fuzz/make_fuzz_seeds" fuzz/corpus
}

case ${1:-} in
  smoke | campaign | coverage | seeds) "$@" ;;
  *)
    sed -n '2,13p' "$0" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR (default build-fuzz) for SECONDS
# each (default 300), one after another, starting from the seeds in
# fuzz/<name>/corpus with the tokens of fuzz/json.dict and fuzz/<name>/dict.
# New inputs go to BUILD_DIR/corpus/<name>, so the seeds
# in the repository stay as they are; a crash is saved under
# BUILD_DIR/crashes/ and fails the run. Names after the two arguments pick
# targets: `scripts/fuzz.sh build-fuzz 60 state_file`.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build-fuzz}
SECONDS_EACH=${2:-300}
shift 2 2>/dev/null || shift $#
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for dir in fuzz/*/corpus; do TARGETS+=("$(basename "$(dirname "$dir")")"); done
fi

# Inputs longer than this only nest or repeat what shorter ones reach.
MAX_LEN=${FUZZ_MAX_LEN:-16384}
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null 2>&1; then
    export ASAN_SYMBOLIZER_PATH="$(command -v "$symbolizer")"
    break
  fi
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

passed=0
failed=0
for name in "${TARGETS[@]}"; do
  binary="$BUILD_DIR/fuzz/fuzz_$name"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary is not built" >&2
    failed=$((failed + 1))
    continue
  fi
  mkdir -p "$BUILD_DIR/corpus/$name" "$BUILD_DIR/crashes" "$BUILD_DIR/dict"
  # libFuzzer takes one dictionary: the shared JSON tokens and the target's keys.
  dict="$BUILD_DIR/dict/$name.dict"
  cat fuzz/json.dict "fuzz/$name/dict" >"$dict" 2>/dev/null
  log="$BUILD_DIR/fuzz-$name.log"
  echo "fuzz: $name for ${SECONDS_EACH}s"
  "$binary" -max_total_time="$SECONDS_EACH" -max_len="$MAX_LEN" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -dict="$dict" -artifact_prefix="$BUILD_DIR/crashes/$name-" \
    "$BUILD_DIR/corpus/$name" "fuzz/$name/corpus" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz: $name passed, ${runs:-?} runs"
    passed=$((passed + 1))
  else
    echo "fuzz: $name FAILED (exit $status); the end of $log:"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]

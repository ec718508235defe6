#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, ASan and UBSan), makes each target's seeds
# and runs the targets; one line per target with its executions and findings.
#
#   fuzz/run.sh --ci                 every target on its seeds, the total bounded (FUZZ_CI_SECONDS, 150)
#   fuzz/run.sh --runs N [TARGET...]  N executions per target, the corpus kept in build-fuzz/fuzz/corpus
#   fuzz/run.sh --seconds S [TARGET...]
#   options: --parallel P (targets at a time, default 1), --no-build
#
# Findings (crash-*, leak-*, timeout-*, oom-*) land in build-fuzz/fuzz/findings/TARGET/; rerun
# one with build-fuzz/fuzz/fuzz_TARGET FILE. Exit status 1 when any target found something.
set -euo pipefail
# The whole script is read before it runs (a block), so that editing it cannot upset a long run.
{
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-build-fuzz}
mode=seconds; amount=60; parallel=1; do_build=1; targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --ci) mode=ci ;;
    --runs) mode=runs; amount=$2; shift ;;
    --seconds) mode=seconds; amount=$2; shift ;;
    --parallel) parallel=$2; shift ;;
    --no-build) do_build=0 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

if [ $do_build = 1 ]; then
  scripts/setup.sh
  scripts/build.sh "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVCR_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
bin=$root/$build/fuzz
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$bin"/fuzz_*; do
    n=${t##*/fuzz_}
    [ "$n" = seedgen ] || targets+=("$n")
  done
fi

per=$amount
if [ $mode = ci ]; then
  total=${FUZZ_CI_SECONDS:-150}
  per=$(( total * parallel / ${#targets[@]} ))
  [ $per -ge 3 ] || per=3
fi

# One target: seeds, then the run; writes its summary line to $bin/results/TARGET.
run_one() {
  local name=$1 seeds=$bin/seeds/$1 findings=$bin/findings/$1 corpus log flags=()
  rm -rf "$seeds"; mkdir -p "$seeds" "$findings" "$bin/results"
  # A target's own seed script and flags, else those of its name without trailing digits.
  local base; base=$(echo "$name" | sed 's/[0-9]*$//')
  local script=$root/fuzz/seeds/$name.sh flagfile=$root/fuzz/$name.flags
  [ -x "$script" ] || script=$root/fuzz/seeds/$base.sh
  [ -f "$flagfile" ] || flagfile=$root/fuzz/$base.flags
  if [ -x "$script" ]; then
    FUZZ_SEEDGEN=$bin/fuzz_seedgen "$script" "$seeds" >/dev/null
  fi
  if [ $mode = ci ]; then corpus=$(mktemp -d); else corpus=$bin/corpus/$name; mkdir -p "$corpus"; fi
  if [ -f "$flagfile" ]; then read -r -a flags <"$flagfile"; fi
  case $mode in
    runs) flags+=(-runs="$amount") ;;
    *) flags+=(-max_total_time="$per") ;;
  esac
  log=$bin/results/$name.log
  local before; before=$(find "$findings" -type f | wc -l)
  local start=$SECONDS
  (cd "$bin/results" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
    "$bin/fuzz_$name" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${flags[@]}" \
    -artifact_prefix="$findings/" "$corpus" "$seeds") >"$log" 2>&1 || true
  local execs; execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tr -d '#' | tail -1)
  local after; after=$(find "$findings" -type f | wc -l)
  [ $mode = ci ] && rm -rf "$corpus"
  echo "FUZZ $name: ${execs:-0} executions in $((SECONDS - start)) s, $((after - before)) new findings, $after in $findings" \
    >"$bin/results/$name"
}

mkdir -p "$bin/results"
running=0
for name in "${targets[@]}"; do
  [ -x "$bin/fuzz_$name" ] || { echo "fuzz: no target fuzz_$name in $bin" >&2; exit 2; }
  run_one "$name" &
  running=$((running + 1))
  if [ $running -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
status=0
for name in "${targets[@]}"; do
  cat "$bin/results/$name"
  grep -q ' 0 new findings' "$bin/results/$name" || { status=1; grep -m3 -A12 'ERROR\|==ERROR\|deadly signal\|Timeout\|out-of-memory' "$bin/results/$name.log" || true; }
done
exit $status
}

#!/usr/bin/env bash
# The queue's wall time beside its peers, side by side in one run: 1,000 `true` commands with 8
# at a time through xargs, task-spooler (skipped when `tsp` is not installed) and the daemon,
# with an empty state and with 10,000 finished tasks in it. Median of three runs each. Installs
# nothing: scripts/install-deps brings task-spooler, the build brings bench/queue_throughput.
#
#   bash bench/queue_throughput.sh [build-dir]
# VEMTOD_BINARY=path/to/vemtod runs another build of the daemon with the same client.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
program="$build_dir/bench/queue_throughput"
tasks=1000
parallel=8
runs=${RUNS:-3}

[[ -x $program ]] || { echo "build $program first" >&2; exit 1; }

seconds_of() { # command...
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_xargs() { seq "$tasks" | xargs -P"$parallel" -n1 sh -c true; }

run_tsp() {
  local socket
  socket=$(mktemp -u /tmp/tsp-bench.XXXXXX)
  export TS_SOCKET=$socket TS_MAXFINISHED=$((tasks + 10))
  tsp -S "$parallel"
  for ((task = 0; task < tasks; task++)); do tsp true; done
  while tsp -l | grep -qE ' (running|queued) '; do sleep 0.005; done
  tsp -K >/dev/null 2>&1 || true
  unset TS_SOCKET TS_MAXFINISHED
}

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
run_vemtod() { # finished-tasks run-index
  "$program" --tasks "$tasks" --parallel "$parallel" --finished "$1" >"$reports/$1-$2"
  value_of "$reports/$1-$2" run_seconds
}

value_of() { # report-file key
  sed -n "s/^$2=//p" "$1"
}

declare -A times
for ((run = 1; run <= runs; run++)); do
  times[xargs]+="$(seconds_of run_xargs)"$'\n'
  if command -v tsp >/dev/null; then
    times[tsp]+="$(seconds_of run_tsp)"$'\n'
  fi
  times[empty]+="$(run_vemtod 0 "$run")"$'\n'
  times[full]+="$(run_vemtod 10000 "$run")"$'\n'
done

xargs_median=$(printf '%s' "${times[xargs]}" | median)
row() { # label samples
  local middle
  middle=$(printf '%s' "$2" | median)
  printf '| %-52s | %7.2f s | %6.2f |\n' "$1" "$middle" "$(echo "$middle / $xargs_median" | bc -l)"
}

echo "$tasks 'true' tasks, $parallel at a time, median of $runs runs"
echo
printf '| %-52s | %9s | %6s |\n' system "wall time" "ratio to xargs"
printf '|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..54})" "-----------" "--------"
row "xargs -P$parallel -n1 sh -c true" "${times[xargs]}"
if [[ -n ${times[tsp]:-} ]]; then
  row "task-spooler tsp -S $parallel" "${times[tsp]}"
else
  echo "| task-spooler: not installed, skipped"
fi
row "vemtod, empty state" "${times[empty]}"
row "vemtod, 10,000 finished tasks in the state" "${times[full]}"
echo
echo "With 10,000 finished tasks (last run):"
last=$reports/10000-$runs
for key in initial_state_bytes initial_state_in_memory_mib final_state_in_memory_mib add_p50_ms status_p50_ms \
  nagle_status_p50_ms peak_rss_mib; do
  echo "  $key: $(value_of "$last" "$key")"
done
echo "With an empty state (last run):"
last=$reports/0-$runs
for key in add_p50_ms status_p50_ms nagle_status_p50_ms initial_nagle_status_p50_ms peak_rss_mib; do
  echo "  $key: $(value_of "$last" "$key")"
done

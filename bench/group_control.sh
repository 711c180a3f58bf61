#!/usr/bin/env bash
# Pause, Start and Kill of a group of running `sleep` tasks, for one task and for many, against
# this build of the daemon and, when given, another one side by side. Every figure is the median
# of the runs (milliseconds from the request to its answer, during which the daemon serves no
# other client).
#
#   bash bench/group_control.sh [build-dir] [other-vemtod]
# TASKS="1 200" sets the group sizes, RUNS the number of runs of each.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
other=${2:-}
program="$build_dir/bench/group_control"
runs=${RUNS:-3}
sizes=${TASKS:-"1 200"}

[[ -x $program ]] || { echo "build $program first" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

value_of() { # report key
  sed -n "s/^$2=//p" <<<"$1"
}

measure() { # label daemon-binary
  local tasks run report key
  for tasks in $sizes; do
    local reports=()
    for ((run = 1; run <= runs; run++)); do
      reports+=("$(VEMTOD_BINARY=$2 "$program" "$tasks")")
    done
    printf '%-8s %6s' "$1" "$tasks"
    for key in pause_ms start_ms kill_ms; do
      printf ' %10.1f' "$(for report in "${reports[@]}"; do value_of "$report" "$key"; done | median)"
    done
    printf '\n'
  done
}

printf '%-8s %6s %10s %10s %10s\n' daemon tasks pause_ms start_ms kill_ms
measure this "$(realpath "$build_dir/daemon/vemtod")"
if [[ -n $other ]]; then
  measure other "$(realpath "$other")"
fi

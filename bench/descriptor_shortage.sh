#!/usr/bin/env bash
# A burst of 1,200 `true` tasks started at once in a group without a limit, the daemon under a
# limit of 1,024 open files, for this build's daemon and another one side by side (alternate
# runs): seconds from Start to all Done, tasks that did not end with Success, the daemon's peak of
# open descriptors, and whether it survived. Installs nothing; the build brings
# bench/descriptor_shortage.
#
#   bash bench/descriptor_shortage.sh [build-dir] [other-vemtod]
# RUNS=n sets the number of runs of each daemon (3).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
other=${2:-}
program="$build_dir/bench/descriptor_shortage"
runs=${RUNS:-3}

[[ -x $program ]] || { echo "build $program first" >&2; exit 1; }

run() { # label binary
  local report
  report=$(VEMTOD_BINARY=$2 "$program")
  printf '| %-6s | %8s s | %6s | %6s | %-10s |\n' "$1" \
    "$(sed -n 's/^start_to_all_done_seconds=//p' <<<"$report")" \
    "$(sed -n 's/^tasks_not_success=//p' <<<"$report")" \
    "$(sed -n 's/^peak_descriptors=//p' <<<"$report")" \
    "$(sed -n 's/^daemon=//p' <<<"$report")"
}

echo "1200 'true' tasks, parallel 0, prlimit --nofile=1024:1024, Start of the group"
echo
printf '| %-6s | %10s | %6s | %6s | %-10s |\n' daemon "to all Done" "failed" "peak fd" "daemon"
for ((index = 1; index <= runs; index++)); do
  run this "$(realpath "$build_dir/daemon/vemtod")"
  if [[ -n $other ]]; then
    run other "$other"
  fi
done

#!/usr/bin/env bash
# Descriptor shortages under a limit of open files the daemon cannot raise, for this build's daemon
# and another one side by side (alternate runs). Installs nothing; the build brings
# bench/descriptor_shortage.
# - A burst of 1,200 `true` tasks started at once in a group without a limit, under a limit of
#   1,024: seconds from Start to all Done, tasks that did not end with Success, the daemon's peak
#   of open descriptors, and whether it survived.
# - A client flood under a limit of 256, while 40 tasks run, 10 clients follow their logs and 20
#   connections never begin TLS: how many clients that complete their handshake and stay got in,
#   how many of 20 later Adds were answered AddedTask, tasks not Done 15 s after they were let go
#   while the flood stayed, the seconds until a new client gets in once the flood has left, tasks
#   that did not end with Success, the peak of open descriptors, and whether the daemon survived.
#   The daemons' warnings and errors of each flood run are kept in a folder the script names.
#
#   bash bench/descriptor_shortage.sh [build-dir] [other-vemtod]
# RUNS=n sets the number of runs of each daemon and scenario (3).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
other=${2:-}
program="$build_dir/bench/descriptor_shortage"
runs=${RUNS:-3}

[[ -x $program ]] || { echo "build $program first" >&2; exit 1; }

# The value of `name` in a report.
value() { # report name
  sed -n "s/^$2=//p" <<<"$1"
}

# A run that failed, with its exit code; its error went to standard error or to its log.
failed_row() { # label exit-code
  printf '| %-6s | run failed (exit %s) |\n' "$1" "$2"
}

burst_row() { # label binary
  local report
  report=$(VEMTOD_BINARY=$2 "$program" burst) || { failed_row "$1" $?; return; }
  printf '| %-6s | %8s s | %6s | %7s | %-10s |\n' "$1" \
    "$(value "$report" start_to_all_done_seconds)" "$(value "$report" tasks_not_success)" \
    "$(value "$report" peak_descriptors)" "$(value "$report" daemon)"
}

flood_row() { # label binary
  local report log="$logs/flood-$1-$index.log"
  report=$(VEMTOD_BINARY=$2 "$program" flood 2>"$log") ||
    { failed_row "$1" "$? (see $log)"; return; }
  printf '| %-6s | %4s | %-9s | %7s | %8s | %10s | %11s | %7s | %-10s |\n' "$1" \
    "$(value "$report" clients_held)" "$(value "$report" flood_ended_by)" \
    "$(value "$report" adds_added_task)/$(value "$report" adds)" \
    "$(value "$report" tasks_not_done_under_flood)/$(value "$report" tasks)" \
    "$(value "$report" newcomer_seconds | cut -c1-6)" \
    "$(value "$report" tasks_not_success)/$(value "$report" tasks)" \
    "$(value "$report" peak_descriptors)" "$(value "$report" daemon)"
  local refusal
  refusal=$(value "$report" add_refusal)
  [[ -z $refusal ]] || refusals+=("$1 run $index: $refusal")
}

# Each row of a table runs `row` for this build's daemon, then for the other one.
table() { # row
  for ((index = 1; index <= runs; index++)); do
    "$1" this "$(realpath "$build_dir/daemon/vemtod")"
    if [[ -n $other ]]; then
      "$1" other "$other"
    fi
  done
}

echo "1200 'true' tasks, parallel 0, prlimit --nofile=1024:1024, Start of the group"
echo
printf '| %-6s | %10s | %6s | %7s | %-10s |\n' daemon "to all Done" "failed" "peak fd" "daemon"
table burst_row

echo
echo "prlimit --nofile=256:256: 40 running tasks (parallel 0), 10 followers, 20 silent connections,"
echo "then handshaken clients until one waits; 20 Adds; the tasks let go; the flood leaves"
echo
logs=$(mktemp -d "${TMPDIR:-/tmp}/descriptor_shortage.XXXXXX")
refusals=()
printf '| %-6s | %4s | %-9s | %7s | %8s | %10s | %11s | %7s | %-10s |\n' daemon held \
  "flood end" "Adds ok" "not Done" "newcomer s" "not Success" "peak fd" daemon
table flood_row
echo
echo "held: flood clients that got in; not Done: 15 s after the tasks were let go, the flood still"
echo "there; newcomer s: from closing the flood's clients to a new client's version reply."
if ((${#refusals[@]} > 0)); then
  echo "First Add not answered AddedTask:"
  printf '  %s\n' "${refusals[@]}"
fi
echo "The daemons' warnings and errors: $logs"

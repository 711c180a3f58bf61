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
# - Clients that come and go under a limit of 256 while a task runs: 8 threads make 1,000 short
#   connections, half asking Status, half following the task's log for one answer: clients not
#   served (not let in, or let in and not answered), and how many times the daemon warned that it
#   had no room for another client.
# - Connections from one address that each send one byte and nothing more, reconnecting as soon as
#   the daemon closes them, under limits of 64 (30 of them), 256 (100), 1,024 (400) and none (400):
#   12 tries of a client from another address to get a Status answer within 15 s, their median and
#   longest wait, and the tries that failed.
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

churn_row() { # label binary
  local report log="$logs/churn-$1-$index.log"
  report=$(VEMTOD_BINARY=$2 "$program" churn 2>"$log") ||
    { failed_row "$1" "$? (see $log)"; return; }
  printf '| %-6s | %10s | %9s | %10s | %7s | %9s | %-10s |\n' "$1" \
    "$(value "$report" clients_not_served)/$(value "$report" clients)" \
    "$(value "$report" clients_not_let_in)" "$(value "$report" clients_unanswered)" \
    "$(value "$report" no_room_warnings)" "$(value "$report" seconds | cut -c1-6)" \
    "$(value "$report" daemon)"
}

one_byte_row() { # label binary limit connections
  local report
  report=$(VEMTOD_BINARY=$2 "$program" one-byte-flood "$3" "$4") || { failed_row "$1" $?; return; }
  printf '| %-6s | %5s | %5s | %-9s | %6s | %8s | %8s | %9s | %-10s |\n' "$1" \
    "$(value "$report" limit)" "$(value "$report" connections)" \
    "$(value "$report" flood_displaced_itself)" \
    "$(value "$report" tries_failed)/$(value "$report" tries)" \
    "$(value "$report" median_wait_seconds | cut -c1-6)" \
    "$(value "$report" max_wait_seconds | cut -c1-6)" \
    "$(value "$report" flood_reconnections_per_second | cut -d. -f1)" "$(value "$report" daemon)"
}

# Each row of a table runs `row` for this build's daemon, then for the other one, with the
# row's own arguments after the label and the binary.
table() { # row [argument...]
  local row=$1
  shift
  for ((index = 1; index <= runs; index++)); do
    "$row" this "$(realpath "$build_dir/daemon/vemtod")" "$@"
    if [[ -n $other ]]; then
      "$row" other "$other" "$@"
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

echo
echo "prlimit --nofile=256:256: one running task that wrote a line; 8 threads make 1,000 short"
echo "connections, every other one asks Status, the others follow the task for one answer"
echo
printf '| %-6s | %10s | %9s | %10s | %7s | %9s | %-10s |\n' daemon "not served" "not in" \
  unanswered "no room" seconds daemon
table churn_row
echo
echo "not in: no version reply; unanswered: in, but no Status or Stream answer; no room: the"
echo "daemon's warnings that it had no room for another client."

echo
echo "Connections from 127.0.0.1 that send one byte and nothing more, back as soon as closed;"
echo "12 tries from 127.0.0.2: TLS, secret, version reply and Status within 15 s"
echo
printf '| %-6s | %5s | %5s | %-9s | %6s | %8s | %8s | %9s | %-10s |\n' daemon limit conns \
  "displaced" failed "median s" "max s" "closed/s" daemon
for limit_and_connections in 64:30 256:100 1024:400 none:400; do
  table one_byte_row "${limit_and_connections%:*}" "${limit_and_connections#*:}"
done
echo
echo "displaced: whether the flood's connections displaced one another; median s, max s: a try's"
echo "wait to its Status answer, or to its failure; closed/s: the flood's connections the daemon"
echo "closed a second during the tries."
echo "The daemons' warnings and errors: $logs"

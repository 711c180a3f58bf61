#!/usr/bin/env bash
# Where a save's time goes: runs bench/state_save under strace and prints the p50 of each file
# step of a save (writing the temporary file, flushing it, renaming it, flushing the directory)
# beside the program's own p50s. strace adds a little to each system call, not to its wait.
#
#   bash bench/save_phases.sh [build-dir] [state_save options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
program="$build_dir/bench/state_save"
[[ -x $program ]] || { echo "build $program first" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }

trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -qq -T -e trace=openat,write,writev,fsync,rename -o "$trace" "$program" "$@"
python3 - "$trace" <<'PYTHON'
import re, statistics, sys
call = re.compile(r'^(\w+)\((\d+|AT_FDCWD)?(.*)\)\s+= (-?\d+).*<([\d.]+)>$')
files, directories, steps, current = set(), set(), {}, None
for line in open(sys.argv[1]):
    match = call.match(line.strip())
    if not match:
        continue
    name, fd, rest, result, seconds = match.groups()
    ms = float(seconds) * 1000
    if name == 'openat' and '.partial"' in rest:
        files.add(result)
        directories.discard(result)
        current = {'write': 0.0}
        steps.setdefault('open', []).append(ms)
    elif name == 'openat' and 'O_DIRECTORY' in rest:
        directories.add(result)
        files.discard(result)
    elif name in ('write', 'writev') and fd in files and current is not None:
        current['write'] += ms
    elif name == 'fsync' and fd in files and current is not None:
        steps.setdefault('write', []).append(current['write'])
        steps.setdefault('fsync', []).append(ms)
    elif name == 'fsync' and fd in directories:
        steps.setdefault('directory_fsync', []).append(ms)
    elif name == 'rename':
        steps.setdefault('rename', []).append(ms)
for step in ('open', 'write', 'fsync', 'rename', 'directory_fsync'):
    values = steps.get(step, [])
    if values:
        print(f"{step}_p50_ms={statistics.median(values):.3f}")
PYTHON

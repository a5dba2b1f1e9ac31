#!/usr/bin/env bash
# Whole-process comparison of the commands that rewrite a Squish base: times `msgbase pack`
# of a base of MESSAGES messages (default 100,000) of which every tenth was killed, and
# `msgbase repair` of the packed base with its index removed (so that it rebuilds the index
# from the frames), against `cp` of the base's two files, and against `cp` followed by
# `sync` of the copies (the least a rewrite that reaches the disk costs), alternating them,
# RUNS times each (default 10). Each pack starts from a copy of the base with its kills. It
# also records the most memory each command held (maximum resident set, from /usr/bin/time
# when present), which must not grow with the base beyond its index.
#
# Usage: bench/compare_maintenance.sh [RUNS] [MESSAGES]     (MSGBASE_BUILD: the build folder,
# default build/release). Prints one line per command: its name, messages, median command
# and cp times in microseconds, their ratio, the command's maximum resident set in KB ("-"
# when unknown), the median cp-and-sync time and the command's ratio to it, separated by
# tabs; or the name, messages and "skipped:" with the reason when the base cannot be made.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/compare_common.sh
. "$root/bench/compare_common.sh"
runs="${1:-10}"
messages="${2:-100000}"
require_programs compare_maintenance "$msgbase" "$fill"

work="$(mktemp -d "${TMPDIR:-/tmp}/msgbase-maintenance-XXXXXX")"
trap 'rm -rf "$work"' EXIT
base="$work/base"
killed="$work/killed"
if ! "$fill" squish "$killed" "$messages" 10 2>"$work/fill.err"; then
    printf 'pack\t%s\tskipped: %s\n' "$messages" "$(cat "$work/fill.err")"
    exit 0
fi
cp "$killed.sqd" "$base.sqd"
cp "$killed.sqi" "$base.sqi"
sync

# The work before each timed run of a command, untimed.
prepare_pack() {
    cp "$killed.sqd" "$base.sqd"
    cp "$killed.sqi" "$base.sqi"
}
prepare_repair() { rm -f "$base.sqi"; }

copy_files() {
    cp "$killed.sqd" "$killed.sqi" "$work/copy/"
}

copy_and_sync() {
    cp "$killed.sqd" "$killed.sqi" "$work/copy/"
    sync "$work/copy/killed.sqd" "$work/copy/killed.sqi"
}

mkdir -p "$work/copy"
for command in pack repair; do
    : >"$work/$command.times"
    : >"$work/cp.times"
    : >"$work/sync.times"
    "prepare_$command"
    "$msgbase" "$command" "$base" --squish >/dev/null
    copy_files
    for round in $(seq 1 "$runs"); do
        "prepare_$command"
        timed_run "$work/$command.times" "$msgbase" "$command" "$base" --squish >/dev/null
        rm -f "$work/copy/"*
        timed_run "$work/cp.times" copy_files
        rm -f "$work/copy/"*
        timed_run "$work/sync.times" copy_and_sync
    done
    resident="-"
    if [ -x /usr/bin/time ]; then
        "prepare_$command"
        resident="$(/usr/bin/time -f '%M' "$msgbase" "$command" "$base" --squish 2>&1 >/dev/null |
            tail -1)"
    fi
    command_median="$(median <"$work/$command.times")"
    cp_median="$(median <"$work/cp.times")"
    sync_median="$(median <"$work/sync.times")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$command" "$messages" "$command_median" \
        "$cp_median" \
        "$(awk -v a="$command_median" -v c="$cp_median" 'BEGIN { printf "%.2f", a / c }')" \
        "$resident" "$sync_median" \
        "$(awk -v a="$command_median" -v c="$sync_median" 'BEGIN { printf "%.2f", a / c }')"
done

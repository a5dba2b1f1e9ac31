#!/usr/bin/env bash
# Whole-process comparison of the commands that rewrite a Squish base: times `msgbase pack`
# and `msgbase repair` (of a base whose index was removed, so that it rebuilds the index from
# the frames) of a base of MESSAGES messages (default 100,000) against `cp` of its two files,
# alternating them, RUNS times each (default 10). It also records the most memory each
# command held (maximum resident set, from /usr/bin/time when present), which must not grow
# with the base beyond its index.
#
# Usage: bench/compare_maintenance.sh [RUNS] [MESSAGES]     (MSGBASE_BUILD: the build folder,
# default build/release). Prints one line per command: its name, messages, median command
# and cp times in microseconds, their ratio, and the command's maximum resident set in KB
# ("-" when unknown), separated by tabs; or messages and "skipped:" with the reason when the
# base cannot be made.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MSGBASE_BUILD:-$root/build/release}"
runs="${1:-10}"
messages="${2:-100000}"
msgbase="$build/cli/msgbase"
fill="$build/bench/msgbase_bench_fill"
for program in "$msgbase" "$fill"; do
    if [ ! -x "$program" ]; then
        echo "compare_maintenance: $program is missing; build the release preset first" >&2
        exit 1
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/msgbase-maintenance-XXXXXX")"
trap 'rm -rf "$work"' EXIT
base="$work/base"
if ! "$fill" squish "$base" "$messages" 2>"$work/fill.err"; then
    printf 'pack\t%s\tskipped: %s\n' "$messages" "$(cat "$work/fill.err")"
    exit 0
fi
sync

now_us() {
    local t="$EPOCHREALTIME"
    echo "${t/./}"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# The work before each timed run of a command, untimed.
prepare_pack() { :; }
prepare_repair() { rm -f "$base.sqi"; }

copy_files() {
    cp "$base.sqd" "$base.sqi" "$work/copy/"
}

mkdir -p "$work/copy"
for command in pack repair; do
    : >"$work/$command.times"
    : >"$work/cp.times"
    "prepare_$command"
    "$msgbase" "$command" "$base" --squish >/dev/null
    copy_files
    for round in $(seq 1 "$runs"); do
        "prepare_$command"
        start="$(now_us)"
        "$msgbase" "$command" "$base" --squish >/dev/null
        stop="$(now_us)"
        echo $((stop - start)) >>"$work/$command.times"
        rm -f "$work/copy/"*
        start="$(now_us)"
        copy_files
        stop="$(now_us)"
        echo $((stop - start)) >>"$work/cp.times"
    done
    resident="-"
    if [ -x /usr/bin/time ]; then
        "prepare_$command"
        resident="$(/usr/bin/time -f '%M' "$msgbase" "$command" "$base" --squish 2>&1 >/dev/null |
            tail -1)"
    fi
    command_median="$(median <"$work/$command.times")"
    cp_median="$(median <"$work/cp.times")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$command" "$messages" "$command_median" "$cp_median" \
        "$(awk -v a="$command_median" -v c="$cp_median" 'BEGIN { printf "%.2f", a / c }')" \
        "$resident"
done

#!/usr/bin/env bash
# Whole-process comparison of moving mail: times `msgbase export` (mbox, to /dev/null) and
# `msgbase copy` into a new Squish base, of a Squish base of MESSAGES messages (default
# 100,000), against `cp` of its two files, alternating, RUNS times each (default 5). It also
# records the most memory each held (maximum resident set, from /usr/bin/time when present),
# which must not grow with the base.
#
# Usage: bench/compare_transfer.sh [RUNS] [MESSAGES]     (MSGBASE_BUILD: the build folder,
# default build/release). Prints one line per case: case, messages, median case and cp times
# in microseconds, their ratio and the case's maximum resident set in KB ("-" when unknown),
# separated by tabs; or messages and "skipped:" with the reason when the base cannot be made.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/compare_common.sh
. "$root/bench/compare_common.sh"
runs="${1:-5}"
messages="${2:-100000}"
require_programs compare_transfer "$msgbase" "$fill"

work="$(mktemp -d "${TMPDIR:-/tmp}/msgbase-transfer-XXXXXX")"
trap 'rm -rf "$work"' EXIT
base="$work/base"
if ! "$fill" squish "$base" "$messages" 2>"$work/fill.err"; then
    printf '%s\tskipped: %s\n' "$messages" "$(cat "$work/fill.err")"
    exit 0
fi
sync

run_export() { "$msgbase" export "$base" --squish >/dev/null; }
run_copy() { rm -f "$work"/copy.sq?; "$msgbase" copy "$base" "$work/copy" --squish --to-squish >/dev/null; }
run_cp() { cp "$base.sqd" "$base.sqi" "$work/cp/"; }
mkdir -p "$work/cp"

# Each reads the files once before timing, so that all find them in the page cache.
run_export
run_copy
run_cp
for round in $(seq 1 "$runs"); do
    for side in export copy cp; do
        timed_run "$work/$side.times" "run_$side"
    done
done

cp_median="$(median <"$work/cp.times")"
for side in export copy; do
    resident="-"
    if [ -x /usr/bin/time ]; then
        if [ "$side" = export ]; then
            resident="$(/usr/bin/time -f '%M' "$msgbase" export "$base" --squish 2>&1 >/dev/null | tail -1)"
        else
            rm -f "$work"/copy.sq?
            resident="$(/usr/bin/time -f '%M' "$msgbase" copy "$base" "$work/copy" --squish --to-squish 2>&1 >/dev/null | tail -1)"
        fi
    fi
    side_median="$(median <"$work/$side.times")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$messages" "$side_median" "$cp_median" \
        "$(awk -v a="$side_median" -v c="$cp_median" 'BEGIN { printf "%.2f", a / c }')" "$resident"
done

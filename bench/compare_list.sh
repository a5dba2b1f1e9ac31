#!/usr/bin/env bash
# Whole-process comparison of reading: times `msgbase list` of a Squish base of MESSAGES
# messages (default 100,000) against `cat` of its data file, both to /dev/null, alternating
# the two, RUNS times each (default 20). It also records the most memory list held (maximum
# resident set, from /usr/bin/time when present), which must not grow with the base.
#
# Usage: bench/compare_list.sh [RUNS] [MESSAGES]     (MSGBASE_BUILD: the build folder, default
# build/release). Prints one line: messages, median list and cat times in microseconds,
# their ratio, and list's maximum resident set in KB ("-" when unknown), separated by tabs;
# or messages and "skipped:" with the reason when the base cannot be made.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/compare_common.sh
. "$root/bench/compare_common.sh"
runs="${1:-20}"
messages="${2:-100000}"
require_programs compare_list "$msgbase" "$fill"

work="$(mktemp -d "${TMPDIR:-/tmp}/msgbase-list-XXXXXX")"
trap 'rm -rf "$work"' EXIT
base="$work/base"
if ! "$fill" squish "$base" "$messages" 2>"$work/fill.err"; then
    printf '%s\tskipped: %s\n' "$messages" "$(cat "$work/fill.err")"
    exit 0
fi
sync

# Both read the files once before timing, so that both find them in the page cache.
"$msgbase" list "$base" --squish >/dev/null
cat "$base.sqd" >/dev/null
for round in $(seq 1 "$runs"); do
    start="$(now_us)"
    "$msgbase" list "$base" --squish >/dev/null
    stop="$(now_us)"
    echo $((stop - start)) >>"$work/list.times"
    start="$(now_us)"
    cat "$base.sqd" >/dev/null
    stop="$(now_us)"
    echo $((stop - start)) >>"$work/cat.times"
done

resident="-"
if [ -x /usr/bin/time ]; then
    resident="$(/usr/bin/time -f '%M' "$msgbase" list "$base" --squish 2>&1 >/dev/null | tail -1)"
fi
list_median="$(median <"$work/list.times")"
cat_median="$(median <"$work/cat.times")"
printf '%s\t%s\t%s\t%s\t%s\n' "$messages" "$list_median" "$cat_median" \
    "$(awk -v a="$list_median" -v c="$cat_median" 'BEGIN { printf "%.2f", a / c }')" "$resident"

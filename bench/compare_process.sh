#!/usr/bin/env bash
# Whole-process comparison: times anspost posting a 1 KB questionnaire against the least
# durable post of the same questionnaire made with plain POSIX calls (msgbase_bench_durable_floor:
# two files committed for Squish, the file and its directory for *.MSG) and against cp of the
# same file over an existing copy, alternating the three, RUNS times each (default 200), into
# a Squish area of 1,000 messages and *.MSG areas of 10, 1,000 and 10,000 messages. After every
# posting the area is put back as it was (outside the timing), so each run posts into an
# area of the same size.
#
# Each round also times anspost run without arguments (it prints its banner and usage error
# and ends): the cost of starting the program, which no posting can go below.
#
# Usage: bench/compare_process.sh [RUNS]     (MSGBASE_BUILD: the build folder, default
# build/release). Prints one line per area: storage, messages, median anspost and cp times
# in microseconds, their ratio, the median start-up time, the median durable floor time and
# the ratio of anspost to it, separated by tabs; or storage, messages and "skipped:" with the
# reason when the area cannot be made.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/compare_common.sh
. "$root/bench/compare_common.sh"
runs="${1:-200}"
anspost="$build/tool/anspost"
setup="$build/tool/anspost_demo_setup"
floor="$build/bench/msgbase_bench_durable_floor"
require_programs compare_process "$anspost" "$setup" "$fill" "$floor"

work="$(mktemp -d "${TMPDIR:-/tmp}/msgbase-compare-XXXXXX")"
trap 'rm -rf "$work"' EXIT

questionnaire="$work/answers.txt"
{
    printf '\r\nJane Doe\tnew caller\r\n'
    for line in $(seq 1 20); do
        printf 'Answer %02d: I heard of this board from a friend.\r\n' "$line"
    done
} | head -c 1024 >"$questionnaire"

# compare STORAGE MESSAGES: lays out an area definition file and an area of MESSAGES
# messages, then alternates the timed runs.
compare() {
    local storage="$1" messages="$2"
    local dir="$work/$storage$messages"
    mkdir "$dir"
    "$setup" "$dir" >/dev/null
    local tag=GENERAL area="$dir/general"
    if [ "$storage" = squish ]; then
        tag=SQUISH
        area="$dir/squish"
    fi
    if ! "$fill" "$storage" "$area" "$messages" 2>"$dir/fill.err"; then
        printf '%s\t%s\tskipped: %s\n' "$storage" "$messages" "$(cat "$dir/fill.err")"
        return 0
    fi
    if [ "$storage" = squish ]; then
        cp "$area.sqd" "$dir/pristine.sqd"
        cp "$area.sqi" "$dir/pristine.sqi"
    fi
    # Nothing the setup wrote may still wait for the disk: the first commit of a timed run
    # would write it out.
    sync
    cp "$questionnaire" "$dir/copy.txt"

    local anspost_times="$dir/anspost.times" cp_times="$dir/cp.times" start stop
    local startup_times="$dir/startup.times" floor_times="$dir/floor.times"
    mkdir "$dir/spent"
    # put_back NAME: the area as it was before the posting; a *.MSG posting kept as NAME.
    put_back() {
        if [ "$storage" = squish ]; then
            cp "$dir/pristine.sqd" "$area.sqd"
            cp "$dir/pristine.sqi" "$area.sqi"
            sync "$area.sqd" "$area.sqi"
        else
            # Moved aside, not deleted: ext4 without a journal skips recently deleted inodes
            # when it allocates, which would slow every later create.
            mv "$area/$((messages + 1)).msg" "$dir/spent/$1.msg"
        fi
    }
    for round in $(seq 1 "$runs"); do
        start="$(now_us)"
        "$anspost" "/m$tag" "/v$questionnaire" "/a$dir/AREA.DAT" >/dev/null
        stop="$(now_us)"
        echo $((stop - start)) >>"$anspost_times"
        put_back "$round.anspost"

        start="$(now_us)"
        "$floor" "$storage" "$area" "$questionnaire"
        stop="$(now_us)"
        echo $((stop - start)) >>"$floor_times"
        put_back "$round.floor"

        start="$(now_us)"
        cp "$questionnaire" "$dir/copy.txt"
        stop="$(now_us)"
        echo $((stop - start)) >>"$cp_times"

        start="$(now_us)"
        "$anspost" >/dev/null 2>&1 || true
        stop="$(now_us)"
        echo $((stop - start)) >>"$startup_times"
    done

    local anspost_median cp_median floor_median
    anspost_median="$(median <"$anspost_times")"
    cp_median="$(median <"$cp_times")"
    floor_median="$(median <"$floor_times")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$storage" "$messages" "$anspost_median" \
        "$cp_median" \
        "$(awk -v a="$anspost_median" -v c="$cp_median" 'BEGIN { printf "%.2f", a / c }')" \
        "$(median <"$startup_times")" "$floor_median" \
        "$(awk -v a="$anspost_median" -v f="$floor_median" 'BEGIN { printf "%.2f", a / f }')"
}

compare squish 1000
compare msg 10
compare msg 1000
compare msg 10000

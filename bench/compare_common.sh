# Shared by the whole-process comparisons (bench/compare_*.sh); sourced, not run, after the
# script has set `root` to the project's folder.

# The build folder (MSGBASE_BUILD, default build/release) and the programs in it the
# comparisons run.
build="${MSGBASE_BUILD:-$root/build/release}"
msgbase="$build/cli/msgbase"
fill="$build/bench/msgbase_bench_fill"

# Stops with a message when a program the comparison runs has not been built.
require_programs() {
    local name="$1"
    shift
    local program
    for program in "$@"; do
        if [ ! -x "$program" ]; then
            echo "$name: $program is missing; build the release preset first" >&2
            exit 1
        fi
    done
}

# The wall clock in microseconds.
now_us() {
    local t="$EPOCHREALTIME"
    echo "${t/./}"
}

# The median of the numbers on standard input, one a line.
median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# Runs a command once, timed, and appends its microseconds to a file: timed_run FILE COMMAND...
# A sync first (untimed), so that what the run before left dirty (cp leaves its whole copy)
# reaches the disk now and not while this run is timed.
timed_run() {
    local times="$1"
    shift
    sync
    local start stop
    start="$(now_us)"
    "$@"
    stop="$(now_us)"
    echo $((stop - start)) >>"$times"
}

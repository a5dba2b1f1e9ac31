#!/usr/bin/env bash
# Builds the release preset, runs every benchmark beside its floor, counts the system calls
# of the main cases, times whole anspost runs against the least durable post and cp, msgbase
# list against cat, and msgbase pack and repair against cp, and writes docs/performance.md.
#
# Environment: MSGBASE_BENCH_REPETITIONS (default 5) repetitions of every benchmark, in
# random order; MSGBASE_COMPARE_RUNS (default 200) runs of each side of the process
# comparison; MSGBASE_LIST_RUNS (default 20) runs of each side of the msgbase list
# comparison; MSGBASE_TRANSFER_RUNS (default 5) runs of each side of the export and copy
# comparison; MSGBASE_MAINTENANCE_RUNS (default 10) runs of each side of the msgbase pack and
# repair comparison; MSGBASE_NNTP_RUNS (default 11) runs of the news server's comparison. The
# raw results stay in build/release/bench-results/;
# MSGBASE_BENCH_SAVE=NAME also keeps them as bench/results/NAME.json (the benchmarks) beside
# NAME.syscalls.tsv, NAME.process.tsv, NAME.list.tsv, NAME.maintenance.tsv, NAME.transfer.tsv,
# NAME.nntp.tsv and NAME.machine.txt, from which bench/report.py can write the report again.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release

bench=build/release/bench/msgbase_bench
out=build/release/bench-results
rm -rf "$out"
mkdir -p "$out"

{
    echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "commit: $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- || echo ' (with changes)')"
    echo "kernel: $(uname -sr)"
    echo "cpus: $(nproc)"
    echo "file system of the temporary directory: $(df -T "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $2 }')"
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$out/machine.txt"

echo "== benchmarks" >&2
"$bench" --benchmark_repetitions="${MSGBASE_BENCH_REPETITIONS:-5}" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/bench.json" --benchmark_out_format=json ||
    echo "some benchmarks reported errors: the report shows them as not run" >&2

# System calls inside the timed part of one iteration, between the marks the program leaves
# in the trace, divided by the messages or calls of that iteration. With threads, strace
# writes a call that another thread interrupts as "<unfinished ...>" and again as
# "<... resumed>": only the first counts, and exits and signals are no calls.
echo "== system calls" >&2
: >"$out/syscalls.tsv"
while read -r family n per; do
    for role in case floor; do
        trace="$out/$family.$role.trace"
        strace -f -o "$trace" "$bench" --once --benchmark_filter="^$family/$role/$n/" \
            >>"$out/strace-runs.log" 2>&1 || true
        awk -v family="$family" -v role="$role" -v per="$per" '
            /write\(-1, "begin"/ { inside = 1; next }
            /write\(-1, "end"/ { inside = 0 }
            inside && $2 !~ /^(<\.\.\.|\+\+\+|---)/ { call = $2; sub(/\(.*/, "", call); count[call]++ }
            END { for (call in count) printf "%s\t%s\t%s\t%.3f\n", family, role, call, count[call] / per }
        ' "$trace" >>"$out/syscalls.tsv"
        rm "$trace"
    done
done <<'EOF'
squish_post_locked 1000 1000
squish_post_unlocked 1000 1000
msg_post 1000 1000
squish_read_all 5000 5000
msg_read_all 5000 5000
msg_list 20000 20000
squish_kill_locked 5000 100
squish_kill_unlocked 5000 100
squish_uid_to_number_unlocked 5000 1000
squish_number_to_uid_unlocked 5000 1000
EOF

# The programs above deleted their areas on exit; ext4 without a journal skips inodes
# deleted in the last 30 seconds or so when it allocates, which would slow the creates timed
# next. Let them age first.
echo "== whole process (after a pause for the deleted inodes to age)" >&2
sleep 35
bench/compare_process.sh "${MSGBASE_COMPARE_RUNS:-200}" | tee "$out/process.tsv"
# The reading comparisons before the writing ones: after pack's and copy's commits of
# hundreds of megabytes the disk is still busy for a while, and both sides of a reading
# comparison ran a third to a half slower then.
bench/compare_list.sh "${MSGBASE_LIST_RUNS:-20}" | tee "$out/list.tsv"
bench/compare_nntp.sh "${MSGBASE_NNTP_RUNS:-11}" | tee "$out/nntp.tsv"
bench/compare_transfer.sh "${MSGBASE_TRANSFER_RUNS:-5}" | tee "$out/transfer.tsv"
bench/compare_maintenance.sh "${MSGBASE_MAINTENANCE_RUNS:-10}" | tee "$out/maintenance.tsv"

mkdir -p docs
python3 bench/report.py "$out" bench/findings.md >docs/performance.md
echo "wrote docs/performance.md" >&2

if [[ -n "${MSGBASE_BENCH_SAVE:-}" ]]; then
    kept="bench/results/$MSGBASE_BENCH_SAVE"
    mkdir -p bench/results
    cp "$out/bench.json" "$kept.json"
    for kind in syscalls.tsv process.tsv list.tsv maintenance.tsv transfer.tsv nntp.tsv machine.txt; do
        cp "$out/$kind" "$kept.$kind"
    done
    echo "kept the results as $kept.*" >&2
fi

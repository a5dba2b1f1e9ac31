#!/usr/bin/env bash
# Whole-process comparison of the news server: OVER of every message of a Squish base of
# MESSAGES messages (default 100,000) beside `msgbase list` of the same area, and one
# ARTICLE beside reading that message through the library plus a loopback round trip,
# RUNS times each (default 10). See bench/nntp_timing.py for what each figure is.
#
# Usage: bench/compare_nntp.sh [RUNS] [MESSAGES]     (MSGBASE_BUILD: the build folder, default
# build/release). Prints one tab-separated line: messages, median OVER and list microseconds,
# their ratio, median ARTICLE, library read and round-trip microseconds, and the ARTICLE
# ratio; or messages and "skipped:" with the reason when the base cannot be made.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/compare_common.sh
. "$root/bench/compare_common.sh"
runs="${1:-10}"
messages="${2:-100000}"
require_programs compare_nntp "$msgbase" "$fill"

work="$(mktemp -d "${TMPDIR:-/tmp}/msgbase-nntp-XXXXXX")"
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
if ! "$fill" squish "$work/base" "$messages" 2>"$work/fill.err"; then
    printf '%s\tskipped: %s\n' "$messages" "$(cat "$work/fill.err")"
    exit 0
fi
(cd "$work" && "$msgbase" add-area AREA.DAT BENCH "$work/base" --squish >/dev/null)
sync

(cd "$work" && exec "$msgbase" serve AREA.DAT --listen 127.0.0.1:0 2>"$work/serve.log") &
server=$!
port=""
for _ in $(seq 1 100); do
    port="$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/serve.log" | cut -d: -f2 || true)"
    [ -n "$port" ] && break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "compare_nntp: the server did not start: $(cat "$work/serve.log")" >&2
    exit 1
fi
# Both read the files once before timing, so that both find them in the page cache.
(cd "$work" && "$msgbase" list BENCH >/dev/null)
python3 "$root/bench/nntp_timing.py" "$msgbase" "$work" "$runs" "$messages" "$port"

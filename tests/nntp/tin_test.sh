#!/usr/bin/env bash
# A real newsreader against the news server: tin, run under tmux, lists the groups and opens
# an article; the screen is read back with capture-pane.
#
# Usage: tests/nntp/tin_test.sh MSGBASE. Exit status 77 (skipped) when tin or tmux is not
# installed (scripts/install-deps installs them), 1 when tin did not show what it should.
set -euo pipefail

msgbase="$(realpath "$1")"
for program in tin tmux; do
  if ! command -v "$program" >/dev/null; then
    echo "tin_test: skipped: $program is not installed (scripts/install-deps installs it)"
    exit 77
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/msgbase-tin-XXXXXX")"
session="msgbase-tin-$$"
server=""
cleanup() {
  tmux kill-session -t "$session" 2>/dev/null || true
  [[ -n "$server" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
"$msgbase" add-area AREA.DAT GENERAL "$work/general" --squish --echo >/dev/null
"$msgbase" add-area AREA.DAT NETMAIL "$work/netmail" >/dev/null
printf 'Hello from the tin test.\nGr\xc3\xbc\xc3\x9fe, second line.\n' >text.txt
"$msgbase" import GENERAL text.txt --from "Jane Doe" --subject "Read by tin" >/dev/null
"$msgbase" import NETMAIL text.txt --from "John Smith" --subject "Netmail for tin" >/dev/null

"$msgbase" serve AREA.DAT --listen 127.0.0.1:0 2>serve.log &
server=$!
port=""
for _ in $(seq 1 100); do
  port="$(grep -o 'listening on 127.0.0.1:[0-9]*' serve.log | cut -d: -f2 || true)"
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || { echo "tin_test: the server did not start: $(cat serve.log)"; exit 1; }

mkdir home
tmux new-session -d -s "$session" -x 120 -y 40 \
  "env HOME='$work/home' TERM=xterm LANG=C.UTF-8 tin -r -g 127.0.0.1 -p $port -Q; sleep 60"

# Waits until the screen shows the text; fails with the screen when it does not.
expect_screen() {
  local text=$1
  for _ in $(seq 1 100); do
    if tmux capture-pane -p -t "$session" | grep -qF -- "$text"; then
      return 0
    fi
    sleep 0.1
  done
  echo "tin_test: the screen does not show \"$text\":"
  tmux capture-pane -p -t "$session"
  echo "server log:"
  cat serve.log
  exit 1
}

expect_screen "Press <RETURN> to continue"
tmux send-keys -t "$session" Enter
expect_screen "Group Selection"
tmux send-keys -t "$session" y  # every group the server lists
expect_screen "general"
expect_screen "netmail"
tmux send-keys -t "$session" 1 Enter  # the cursor on the first group
sleep 0.5
tmux send-keys -t "$session" Enter  # into it
expect_screen "Read by tin"
tmux send-keys -t "$session" Enter  # its first thread
expect_screen "Hello from the tin test."
expect_screen "Grüße, second line."
expect_screen "Jane Doe <Jane_Doe@"
tmux send-keys -t "$session" q q q
echo "tin_test: tin listed the groups and opened an article"

#!/usr/bin/env bash
# Drives the query shell at a real terminal: tmux runs it in a pane of its own, keys are sent
# as a person would type them, and the screen is read back. Checks that Tab completes a half
# typed matcher name, that a second Tab lists the candidates and keeps the line, that the
# completed query runs, and that the history recalls a line.
#
# usage: terminal_test.sh SHELL LINE_EDITING IRFILE
# Exits 77 (skipped) when tmux is missing or the shell was built without line editing.
set -u

shell=$1
line_editing=$2
ir_file=$3

if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed; the terminal test needs it"
  exit 77
fi
case "$line_editing" in
  ON|1|TRUE|YES) ;;
  *) echo "SKIP: the shell was built without libedit, so it has no completion to test"
     exit 77 ;;
esac

# A server of our own, on a socket in a folder of our own, without any user configuration.
socket_dir=$(mktemp -d) || exit 1
tmux_() { tmux -S "$socket_dir/socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1; rm -rf "$socket_dir"' EXIT

# The screen's lines; tmux drops their trailing blanks.
screen() { tmux_ capture-pane -p -t shell; }

# Waits up to ten seconds for the screen to show a line that is exactly $1 (trailing blanks
# aside).
wait_for_line() {
  local expected="${1%"${1##*[! ]}"}"
  for _ in $(seq 100); do
    if screen | sed 's/ *$//' | grep -qxF -- "$expected"; then return 0; fi
    sleep 0.1
  done
  echo "FAIL: the screen never showed the line: $1"
  echo "----- screen -----"
  screen
  exit 1
}

# The pane stays after the shell leaves, showing how it left.
tmux_ new-session -d -s shell -x 100 -y 40 "'$shell' '$ir_file'; echo \"exit status \$?\"; sleep 30" ||
  exit 1
wait_for_line "query> "

# One candidate: Tab completes the name and opens the argument list.
tmux_ send-keys -t shell "match hasDesc" Tab
wait_for_line "query> match hasDescendant("

# Several candidates: Tab lists them, each with its signature, and leaves the line as it was.
tmux_ send-keys -t shell "has" Tab
wait_for_line "Matcher: hasAncestor(Matcher)"
for candidate in "Matcher: hasAttr(String)" "Matcher: hasChild(Matcher)" \
                 "Matcher: hasDescendant(Matcher)" "Matcher: hasName(String)" \
                 "Matcher: hasParent(Matcher)"; do
  wait_for_line "$candidate"
done
wait_for_line "query> match hasDescendant(has"

# Narrowed to one, Tab completes again, opening the string; the rest is typed and run.
tmux_ send-keys -t shell "N" Tab
wait_for_line "query> match hasDescendant(hasName(\""
tmux_ send-keys -t shell 'mem.load"))' Enter
wait_for_line "6 matches."

# The history brings the last line back.
tmux_ send-keys -t shell Up
wait_for_line "query> match hasDescendant(hasName(\"mem.load\"))"
tmux_ send-keys -t shell C-u "quit" Enter
wait_for_line "exit status 0"
echo "PASS: completion, candidate list, query and history at a terminal"

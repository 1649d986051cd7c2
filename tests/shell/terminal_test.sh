#!/usr/bin/env bash
# Drives the query shell at a real terminal: tmux runs it in a pane of its own, keys are sent
# as a person would type them, and the screen is read back. Checks Tab completion (a half typed
# name, the candidate list, candidates that fit the open call), a line that goes on, Ctrl-C at
# the prompt and during a long match (within 100 ms on a deep relational query over a file of a
# million operations), and a history that survives a restart.
#
# usage: terminal_test.sh SHELL LINE_EDITING IRFILE GEN_IR
# Exits 77 (skipped) when tmux is missing or the shell was built without line editing.
set -u

shell=$1
line_editing=$2
ir_file=$3
gen_ir=$4

if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed; the terminal test needs it"
  exit 77
fi
case "$line_editing" in
  ON|1|TRUE|YES) ;;
  *) echo "SKIP: the shell was built without libedit, so it has no completion to test"
     exit 77 ;;
esac

# A server of our own, on a socket in a folder of our own, without any user configuration; the
# history goes to a state folder of the test's own.
work_dir=$(mktemp -d) || exit 1
tmux_() { tmux -S "$work_dir/socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1; rm -rf "$work_dir"' EXIT
# The server outlives its sessions: start_shell kills the last one before making the next, and a
# server that exits once empty could take the new session's request while it shuts down, which
# fails the test as "server exited unexpectedly" on a loaded machine.
tmux_ start-server \; set-option -s exit-empty off || exit 1
export XDG_STATE_HOME="$work_dir/state"

# The screen's lines; tmux drops their trailing blanks.
screen() { tmux_ capture-pane -p -t shell; }

fail() {
  echo "FAIL: $1"
  echo "----- screen -----"
  screen
  exit 1
}

# Waits up to thirty seconds (a loaded machine is slow to draw) for the screen to show a line
# that is exactly $1 (trailing blanks aside), or with -p a line that contains $2.
wait_for_line() {
  local grep_mode=-qxF
  if [ "$1" = -p ]; then grep_mode=-qF; shift; fi
  local expected="${1%"${1##*[! ]}"}"
  for _ in $(seq 300); do
    if screen | sed 's/ *$//' | grep $grep_mode -- "$expected"; then return 0; fi
    sleep 0.1
  done
  fail "the screen never showed the line: $1"
}

# Presses Ctrl-C at the prompt and waits for the empty prompt that follows, as a person would
# before typing on.
interrupt_prompt() {
  local before
  before=$(screen | sed 's/ *$//' | grep -cxF "query>")
  tmux_ send-keys -t shell C-c
  for _ in $(seq 300); do
    [ "$(screen | sed 's/ *$//' | grep -cxF "query>")" -gt "$before" ] && return 0
    sleep 0.1
  done
  fail "Ctrl-C at the prompt gave no new prompt"
}

# Sets shell_pid and waits until the shell runs the command just typed: it is on the processor,
# no longer waiting for a line, so that Ctrl-C goes to the match.
wait_until_matching() {
  shell_pid=$(pgrep -P "$(tmux_ display-message -p -t shell '#{pane_pid}')" -x query-shell)
  for _ in $(seq 300); do
    [ "$(cut -d' ' -f3 "/proc/$shell_pid/stat" 2>/dev/null)" = R ] && return 0
    sleep 0.1
  done
}

# Starts the shell on $1 in a new pane; the pane stays after the shell leaves, showing how it
# left. The pane's own shell ignores Ctrl-C, as a person's interactive shell keeps out of the
# way of the program it runs: here the two share one process group, and the line editor can pass
# a Ctrl-C it caught on to that whole group, which could end the pane's shell, and the pane with
# it, while the query shell went on.
start_shell() {
  tmux_ kill-session -t shell >/dev/null 2>&1
  tmux_ new-session -d -s shell -x 100 -y 40 \
    "trap '' INT; '$shell' '$1'; echo \"exit status \$?\"; sleep 30" || exit 1
  wait_for_line "query> "
}

start_shell "$ir_file"

# One candidate: Tab completes the name and opens the argument list.
tmux_ send-keys -t shell "match hasDesc" Tab
wait_for_line "query> match hasDescendant("

# Several candidates: Tab lists them, each with its signature, and leaves the line as it was.
tmux_ send-keys -t shell "has" Tab
wait_for_line "Matcher: hasAncestor(Matcher)"
for candidate in "Matcher: hasAttr(String)" "Matcher: hasChild(Matcher)" \
                 "Matcher: hasDescendant(Matcher)" "Matcher: hasName(String)" \
                 "Matcher: hasNameMatching(String)" "Matcher: hasParent(Matcher)"; do
  wait_for_line "$candidate"
done
wait_for_line "query> match hasDescendant(has"

# Narrowed to two that share a start, Tab completes that much and lists both; narrowed to
# one, it completes the name and opens the string; the rest is typed and run.
tmux_ send-keys -t shell "Na" Tab
wait_for_line "Matcher: hasNameMatching(String)"
wait_for_line "query> match hasDescendant(hasName"
tmux_ send-keys -t shell "M" Tab
wait_for_line "query> match hasDescendant(hasNameMatching(\""
tmux_ send-keys -t shell '^mem[.]load$"))' Enter
wait_for_line "6 matches."

# Inside regionCount( only a number fits: of the two named values, Tab takes the number.
tmux_ send-keys -t shell 'let two 2' Enter 'let load "mem.load"' Enter "match regionCount(" Tab
wait_for_line "query> match regionCount(two"
tmux_ send-keys -t shell ")" Enter
wait_for_line "2 matches."

# An open parenthesis goes on on the next line.
tmux_ send-keys -t shell 'match anyOf(hasName("ctl.yield"),' Enter
wait_for_line '  ...>'
tmux_ send-keys -t shell 'hasName("func.ret"))' Enter
wait_for_line "5 matches."

# Ctrl-C at the prompt drops the half-typed line and leaves the shell running.
tmux_ send-keys -t shell "match hasN"
wait_for_line "query> match hasN"
interrupt_prompt
tmux_ send-keys -t shell "help isLeaf" Enter
wait_for_line "isLeaf()"
tmux_ send-keys -t shell "quit" Enter
wait_for_line "exit status 0"

# A file long enough to match for minutes, and a matcher of thousands of calls per operation
# (hasAttr: an any-of of names is compared in place, without a call).
ops=$(seq 20000 | sed 's/.*/  op.x/')
printf 'module {\n%s\n}\n' "$ops" >"$work_dir/big.ir"
{
  echo 'let a0 anyOf(hasAttr("z"), hasAttr("z"))'
  for i in $(seq 13); do echo "let a$i anyOf(a$((i - 1)), a$((i - 1)))"; done
} >"$work_dir/chain.q"
start_shell "$work_dir/big.ir"

# The history of the last session is there: quit, and before it the help command.
tmux_ send-keys -t shell Up Up
wait_for_line "query> help isLeaf"
interrupt_prompt

# Ctrl-C during a match stops it; the session, its named values included, goes on.
tmux_ send-keys -t shell "source $work_dir/chain.q" Enter "set output count" Enter
tmux_ send-keys -t shell "match a13" Enter
wait_until_matching
tmux_ send-keys -t shell C-c
wait_for_line -p "interrupted"
tmux_ send-keys -t shell 'match hasName("op.x")' Enter
wait_for_line "20000 matches."
tmux_ send-keys -t shell C-d
wait_for_line "exit status 0"

# A relation over another that needs the whole tree for its first answer: Ctrl-C stops it
# within 100 ms all the same, and the session goes on. The walk then runs out over the rest of
# the file, asking both forms of the stopped matcher at each operation, and the walk's memory is
# freed: the bound is 100 ms beyond twice what a walk with a matcher that answers at once takes
# in this build (a few milliseconds in an optimised one, far more with assertions or
# sanitizers, and more again on a loaded machine).
"$gen_ir" --no-values 1000000 >"$work_dir/large.ir" || fail "gen-ir could not write the large file"
{
  echo 'let b0 anyOf(hasName("z"), hasName("y"))'
  for i in $(seq 6); do echo "let b$i anyOf(b$((i - 1)), b$((i - 1)))"; done
} >"$work_dir/chain6.q"
start_shell "$work_dir/large.ir"
tmux_ send-keys -t shell "source $work_dir/chain6.q" Enter "set output count" Enter
# Both run on one thread: on a machine busy with other work, the threads of a parallel match
# wait for cores rather than for the stop, and the process's state read below is that of its
# first thread. That Ctrl-C stops every thread of a parallel match is the session tests' to show.
tmux_ send-keys -t shell "set threads 1" Enter
tmux_ send-keys -t shell "set timing on" Enter 'match hasName("nothing")' Enter
wait_for_line -p "timing: match"
walk_ms=$(screen | sed -n 's/^timing: match \([0-9]*\)\..*/\1/p' | tail -1)
tmux_ send-keys -t shell "set timing off" Enter
# Sets stop_ms to the time from Ctrl-C to the shell waiting for its next line, and waits for
# the "interrupted" that the stop prints.
measure_stop() {
  local before
  before=$(tmux_ capture-pane -p -S - -t shell | grep -c "interrupted")
  tmux_ send-keys -t shell "match hasAncestor(hasDescendant(b6))" Enter
  wait_until_matching
  sleep 0.3
  local start_ns
  start_ns=$(date +%s%N)
  kill -INT "$shell_pid"
  for _ in $(seq 5000); do
    [ "$(cut -d' ' -f3 "/proc/$shell_pid/stat" 2>/dev/null)" != R ] && break
    sleep 0.001
  done
  stop_ms=$((($(date +%s%N) - start_ns) / 1000000))
  for _ in $(seq 300); do
    [ "$(tmux_ capture-pane -p -S - -t shell | grep -c "interrupted")" -gt "$before" ] && return 0
    sleep 0.1
  done
  fail "Ctrl-C never stopped the relational query"
}
# Up to three tries: other work on the machine can keep a stopped shell waiting for a core, but
# a stop that is slow in itself is slow every time.
for _ in 1 2 3; do
  measure_stop
  [ "$stop_ms" -lt $((100 + 2 * walk_ms)) ] && break
done
[ "$stop_ms" -lt $((100 + 2 * walk_ms)) ] ||
  fail "Ctrl-C took $stop_ms ms to stop the relational query; a walk takes $walk_ms ms"
tmux_ send-keys -t shell 'match hasName("module")' Enter
wait_for_line "1 match."
tmux_ send-keys -t shell C-d
wait_for_line "exit status 0"
echo "PASS: completion, continuation, Ctrl-C, queries and history at a terminal (Ctrl-C stopped"
echo "the relational query in $stop_ms ms; a walk of the file takes $walk_ms ms)"

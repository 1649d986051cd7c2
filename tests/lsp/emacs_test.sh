#!/usr/bin/env bash
# Emacs with eglot as a second real client of query-lsp: in batch mode it opens the query file
# the Neovim test opens, and the diagnostics, completion, hover and matches it received must be
# exactly the expected lines. Usage: emacs_test.sh QUERY_LSP SOURCE_DIR. Skipped (77) where
# Emacs or eglot is not installed.
set -euo pipefail
server=$(realpath "$1")
source_dir=$2
if ! command -v emacs >/dev/null; then
  echo "skipped: emacs is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Emacs keeps its state under HOME; the test leaves the user's alone.
export HOME=$work
if ! emacs --batch --eval "(require 'eglot)" >/dev/null 2>&1; then
  echo "skipped: eglot is not installed"
  exit 77
fi
cp "$source_dir/tests/lsp/nvim_session.tq" "$source_dir/examples/loops.ir" "$work/"
QUERY_LSP=$server QUERY_FILE=$work/nvim_session.tq OUTPUT_FILE=$work/received.txt \
  timeout 120 emacs --batch -l "$source_dir/tests/lsp/emacs_client.el" </dev/null >"$work/log" 2>&1 || true
if [ ! -f "$work/received.txt" ]; then
  echo "emacs wrote nothing"
  cat "$work/log"
  exit 1
fi
diff -u --text "$source_dir/tests/lsp/emacs_expected.txt" "$work/received.txt"

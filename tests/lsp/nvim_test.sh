#!/usr/bin/env bash
# Neovim as a real client of query-lsp: its built-in client opens a query file with errors and
# a half-typed matcher, and what it received must be exactly the expected lines.
# Usage: nvim_test.sh QUERY_LSP SOURCE_DIR. Skipped (77) where Neovim is not installed.
set -euo pipefail
server=$1
source_dir=$2
if ! command -v nvim >/dev/null; then
  echo "skipped: nvim is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/tests/lsp/nvim_session.tq" "$source_dir/examples/loops.ir" "$work/"
# Neovim keeps its state and logs under these; the test leaves the user's alone.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state \
  XDG_CACHE_HOME=$work/cache
QUERY_LSP=$server QUERY_FILE=$work/nvim_session.tq OUTPUT_FILE=$work/received.txt \
  timeout 120 nvim --headless --clean -n -i NONE \
  -c "luafile $source_dir/tests/lsp/nvim_client.lua" </dev/null >/dev/null 2>&1 || true
if [ ! -f "$work/received.txt" ]; then
  echo "nvim wrote nothing"
  exit 1
fi
diff -u --text "$source_dir/tests/lsp/nvim_expected.txt" "$work/received.txt"

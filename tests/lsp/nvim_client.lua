-- Neovim's own language-server client, driven headless against query-lsp: opens the query file,
-- waits for the diagnostics, asks for completion at the cursor, a hover and the code lenses,
-- lists the matches behind a count in the quickfix list, and writes what it received, one line
-- each, to the output file.
local server = os.getenv('QUERY_LSP')
local file = os.getenv('QUERY_FILE')
local output = os.getenv('OUTPUT_FILE')
local lines = {}

local function finish(status)
  vim.fn.writefile(lines, output)
  vim.cmd((status == 0 and 'qall!') or 'cquit!')
end

vim.cmd('edit ' .. vim.fn.fnameescape(file))
local buffer = vim.api.nvim_get_current_buf()
local client_id = vim.lsp.start_client({
  name = 'query-lsp',
  cmd = { server },
  root_dir = vim.fn.fnamemodify(file, ':h'),
})
vim.lsp.buf_attach_client(buffer, client_id)

if not vim.wait(20000, function() return #vim.diagnostic.get(buffer) > 0 end, 20) then
  table.insert(lines, 'no diagnostics arrived')
  return finish(1)
end
-- Columns as the editor holds them: bytes, converted from the server's UTF-16 units.
for _, d in ipairs(vim.diagnostic.get(buffer)) do
  table.insert(lines, string.format('diagnostic %d:%d-%d:%d %s: %s', d.lnum + 1, d.col,
    d.end_lnum + 1, d.end_col, d.code or '', (d.message:gsub('\n', ' | '))))
end

local function request(method, params)
  local answers = vim.lsp.buf_request_sync(buffer, method, params, 20000) or {}
  local answer = answers[client_id]
  if not answer or answer.err then
    table.insert(lines, method .. ' failed')
    return nil
  end
  return answer.result
end

-- The cursor behind the half-typed matcher on the last line, as a user leaves it.
local last = vim.api.nvim_buf_line_count(buffer)
vim.api.nvim_win_set_cursor(0, { last, #vim.api.nvim_buf_get_lines(buffer, last - 1, last, true)[1] })
for _, item in ipairs(request('textDocument/completion', vim.lsp.util.make_position_params()) or {}) do
  table.insert(lines, string.format('completion %s -> %s [%s] %s', item.label,
    item.textEdit.newText, item.detail or '', (item.documentation or ''):gsub('\n', ' | ')))
end

vim.api.nvim_win_set_cursor(0, { 3, 12 })
local hover = request('textDocument/hover', vim.lsp.util.make_position_params())
if hover then
  table.insert(lines, 'hover ' .. hover.contents.value:gsub('\n', ' | '))
end

vim.lsp.codelens.refresh()
vim.wait(20000, function() return #vim.lsp.codelens.get(buffer) > 0 end, 20)
for _, lens in ipairs(vim.lsp.codelens.get(buffer)) do
  table.insert(lines, string.format('lens %d: %s', lens.range.start.line + 1, lens.command.title))
end

-- The matches behind the first count, through the command docs/editor.md sets up: into the
-- quickfix list.
vim.lsp.commands['query-lsp.matches'] = function(command, ctx)
  local client = vim.lsp.get_client_by_id(ctx.client_id)
  client.request('workspace/executeCommand', command, function(err, locations)
    if err then return vim.notify(err.message, vim.log.levels.ERROR) end
    vim.fn.setqflist({}, ' ', { title = 'matches', items = vim.lsp.util.locations_to_items(locations, 'utf-16') })
    vim.cmd('copen')
  end)
end
vim.api.nvim_win_set_cursor(0, { 3, 0 })
vim.lsp.codelens.run()
vim.wait(20000, function() return #vim.fn.getqflist() > 0 end, 20)
for _, item in ipairs(vim.fn.getqflist()) do
  table.insert(lines, string.format('quickfix %s:%d:%d %s', vim.fn.fnamemodify(vim.fn.bufname(item.bufnr), ':t'),
    item.lnum, item.col, vim.trim(item.text)))
end

vim.lsp.stop_client(client_id)
vim.wait(5000, function() return vim.lsp.get_client_by_id(client_id) == nil end, 20)
finish(0)

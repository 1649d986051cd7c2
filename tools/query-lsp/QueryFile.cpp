/*
 * Finds the IR file that the first line of a query text names, scanning that line by index and
 * copying out only the path.
 */
#include "QueryFile.h"

namespace tavro::query::lsp {
namespace {

size_t skipBlanks(pelko::StringRef text, size_t from) {
  while (from < text.size() && isBlank(text[from])) ++from;
  return from;
}

size_t lineEndFrom(pelko::StringRef text, size_t from) {
  size_t end = text.find('\n', from);
  return end == std::string::npos ? text.size() : end;
}

}  // namespace

std::optional<std::string> irDirective(pelko::StringRef text) {
  pelko::StringRef line = text.substr(0, lineEndFrom(text, 0));
  size_t at = skipBlanks(line, 0);
  if (at == line.size() || line[at] != '#') return std::nullopt;
  at = skipBlanks(line, at + 1);
  if (!line.drop_front(at).startswith("ir:")) return std::nullopt;
  at = skipBlanks(line, at + 3);
  size_t end = line.size();
  while (end > at && isBlank(line[end - 1])) --end;
  // A line that ends right after the colon counts as no directive, so a returned path is never
  // empty and callers may read its first character.
  if (end == at) return std::nullopt;
  return line.substr(at, end - at).str();
}

}  // namespace tavro::query::lsp

#ifndef QUERY_LSP_QUERYFILE_H
#define QUERY_LSP_QUERYFILE_H

#include <optional>
#include <string>

#include "QueryLanguage.h"
#include "pelko/StringRef.h"

namespace tavro::query::lsp {

// The query-file language is the hosts' shared one: the server splits a file into commands,
// and checks their names and limits, exactly as the shell runs it.
using host::Command;
using host::CommandKind;
using host::commandWords;
using host::isBlank;
using host::splitCommands;

/// The IR file that a first line of the form "# ir: PATH" names, blanks around PATH removed.
std::optional<std::string> irDirective(pelko::StringRef text);

}  // namespace tavro::query::lsp

#endif  // QUERY_LSP_QUERYFILE_H

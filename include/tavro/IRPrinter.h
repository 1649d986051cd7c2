#ifndef TAVRO_IRPRINTER_H
#define TAVRO_IRPRINTER_H

#include "pelko/raw_ostream.h"
#include "tavro/Export.h"
#include "tavro/Operation.h"

namespace tavro {

/// Writes `op` and everything nested in it in the IR text format (docs/ir-format.md), in its
/// one canonical form: two blanks of indentation per level, attributes in their order, a value
/// written as an integer exactly when its text is an integer's canonical decimal form, the first
/// block of a region unlabelled unless it is empty and every later block labelled "^bbN" by its
/// index. Reading the output gives a tree that prints the same bytes, as long as the names and
/// attribute keys of the tree are names of the format. Ends with a newline; handles any depth.
TAVRO_API void printOperation(pelko::raw_ostream& os, const Operation& op);

/// Writes the line of `op` alone: its name and attributes as printOperation writes them, without
/// indentation, regions or a newline.
TAVRO_API void printOperationLine(pelko::raw_ostream& os, const Operation& op);

}  // namespace tavro

#endif  // TAVRO_IRPRINTER_H

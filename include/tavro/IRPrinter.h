#ifndef TAVRO_IRPRINTER_H
#define TAVRO_IRPRINTER_H

#include "pelko/raw_ostream.h"
#include "tavro/Export.h"
#include "tavro/Operation.h"

namespace tavro {

/// Writes `op` and everything nested in it in the IR text format (docs/ir-format.md), in its
/// one canonical form: two blanks of indentation per level; results, operands, successors,
/// attributes and types in their order; a value written as an integer exactly when its text is
/// an integer's canonical decimal form; each block with its label and arguments, except that a
/// first block without label or arguments that holds something goes unlabelled, and any other
/// block without a label gets "^bbN" by its index ("^bbN_" and so on where another block of the
/// region has that label). Reading the output gives a tree with the same values, uses, types and
/// labels (those made up included) that prints the same bytes, as long as the names and
/// attribute keys of the tree are names of the format. Ends with a newline; handles any depth.
TAVRO_API void printOperation(pelko::raw_ostream& os, const Operation& op);

/// Whether `text` is an integer's canonical decimal form, which the reader gives for an integer
/// literal: "0", or an optional minus and digits without a leading zero, within the signed
/// 64-bit range. The printer writes exactly such attribute values as integers.
TAVRO_API bool isCanonicalInteger(pelko::StringRef text);

/// Writes the line of `op` alone as printOperation writes it: its results, name, operands,
/// successors, attributes and types, without indentation, regions or a newline.
TAVRO_API void printOperationLine(pelko::raw_ostream& os, const Operation& op);

}  // namespace tavro

#endif  // TAVRO_IRPRINTER_H

#ifndef TAVRO_IRREADER_H
#define TAVRO_IRREADER_H

#include <cstddef>
#include <memory>
#include <string>

#include "pelko/StringRef.h"
#include "pelko/raw_ostream.h"
#include "tavro/Export.h"
#include "tavro/Operation.h"
#include "tavro/query/QuerySession.h"

namespace tavro {

/// Why a text is not valid IR, and where: the byte at which reading stopped.
struct IRError {
  size_t offset = 0;    // bytes from the start of the text
  unsigned line = 0;    // from 1
  unsigned column = 0;  // from 1, counted in bytes
  std::string message;  // what was expected there, e.g. "expected '}', found end of file"
};

/// The deepest nesting of operations inside regions that the reader accepts. The reader
/// recurses once per level, so a bound keeps a hostile file from exhausting the stack.
constexpr unsigned kMaxIRNesting = 256;

/// The most attributes one operation may have. Setting an attribute looks through those already
/// set, so a bound keeps a file of one operation with millions of them from taking hours.
constexpr size_t kMaxIRAttributes = 1024;

/// The largest text the reader takes: lines and columns then fit every integer type the
/// locations and the source manager use.
constexpr size_t kMaxIRTextSize = 0x7fffffff;

/// The most threads one reading takes, whatever the caller asks for.
constexpr unsigned kMaxIRThreads = 256;

/// Parses IR text (docs/ir-format.md) into its one top-level operation, in one pass. Every
/// operation gets a file-line-column location of its first byte, under `filename`. The tree
/// keeps copies of what it needs, so `text` may go as soon as this returns. On malformed text
/// returns null and fills `error`. Never reads outside `text`, whatever it holds; the bounds above
/// keep its stack small and its time in proportion to the size of `text`.
///
/// With `threads` above 1, a text of 16 MB and up is read on up to that many threads (at
/// most kMaxIRThreads, and the cores the process may run on), the calling one among them: the operations of the root's region are
/// read in slices apart and joined into one tree (docs/ir-format.md, "Reading a file"). The
/// tree, or the error, is exactly that of reading in one pass: where a slice meets what it cannot
/// settle alone (an error, a label, branch or result of that region, a value defined there
/// before it), the calling thread reads on through it. In a process whose address space is
/// bounded, the calling thread reads alone. With 1, the calling thread reads alone, as before.
TAVRO_API std::unique_ptr<tavro::Operation> parseIR(pelko::StringRef text,
                                                    pelko::StringRef filename, IRError& error,
                                                    unsigned threads = 1);

/// Reads the file at `path` and parses it as `parseIR` does, under `path`; the text is not kept.
/// A regular file is mapped rather than copied (pelko/MappedFile.h: should it be cut short while
/// it is read, the lost part reads as zero bytes); a pipe or a file of no known size is copied.
/// When the file cannot be read at all, returns null with the reason in `error` ("cannot open
/// the file: No such file or directory") and line and column 0. `threads` as for `parseIR`.
TAVRO_API std::unique_ptr<tavro::Operation> readIRFile(const std::string& path, IRError& error,
                                                       unsigned threads = 1);

/// Reads the file at `path` as above, adds its text to `session`'s source manager under `path`
/// (so that notes show its lines; a mapped file stays mapped, and its lines are then those the
/// file holds at the time they are shown), and parses it. On failure writes "path:line:col: error:
/// ..." with the source line and a caret, or "path: error: ..." when the file cannot be read at
/// all, to `errors`, and returns null.
TAVRO_API std::unique_ptr<tavro::Operation> readIRFile(const std::string& path,
                                                       tavro::query::QuerySession& session,
                                                       pelko::raw_ostream& errors,
                                                       unsigned threads = 1);

/// As above, with the text shown, located and named in errors under `name` instead of `path`:
/// standard input read through "/dev/stdin" as "<stdin>", say.
TAVRO_API std::unique_ptr<tavro::Operation> readIRFile(const std::string& path,
                                                       const std::string& name,
                                                       tavro::query::QuerySession& session,
                                                       pelko::raw_ostream& errors,
                                                       unsigned threads = 1);

}  // namespace tavro

#endif  // TAVRO_IRREADER_H

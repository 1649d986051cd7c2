#include "MatchPrinter.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "Interrupt.h"
#include "pelko/SafeEcho.h"
#include "tavro/IRPrinter.h"
#include "tavro/Operation.h"

namespace tavro::query::shell {
namespace {

using matcher::MatchFinder;
using BoundMatch = MatchFinder::BoundMatch;
using NamedOperations = MatchFinder::NamedOperations;
using Colors = pelko::raw_ostream::Colors;

// How many records ahead of the one being written what it reads is asked for.
constexpr size_t kAhead = 8;
// How many operations ahead of the one being placed it is asked for, when matches are gathered.
constexpr size_t kGatherAhead = 16;

// Indexed by OutputMode.
constexpr const char* kModeNames[] = {"location", "op", "tree", "count", "json"};

// The first file-line-column location of `op`: most often the operation's own.
std::optional<tavro::FileLineColLoc> fileLocationOf(const tavro::Operation& op) {
  if (op.getLoc().isa<tavro::FileLineColLoc>()) return tavro::FileLineColLoc::cast(op.getLoc());
  std::optional<tavro::FileLineColLoc> found;
  op.getLoc()->walk([&](tavro::Location loc) {
    if (!loc.isa<tavro::FileLineColLoc>()) return tavro::WalkResult::advance();
    found = tavro::FileLineColLoc::cast(loc);
    return tavro::WalkResult::interrupt();
  });
  return found;
}

template <typename Out>
void appendNumber(Out& out, unsigned long long number) {
  // Zeroed only because g++ cannot see that to_chars writes what append then reads.
  char digits[24] = {};
  out.append(digits,
             static_cast<size_t>(std::to_chars(digits, std::end(digits), number).ptr - digits));
}

// A JSON string of `text`, ASCII only, so that the line is safe on a terminal: quotes,
// backslashes and control characters escaped as JSON escapes them, every other character
// outside ASCII as \uXXXX (a surrogate pair past U+FFFF), and each byte that is no part of
// well-formed UTF-8 as the text \xNN, as the shell shows such bytes everywhere. A text longer
// than the bound is cut at a character and ends in "...".
void appendJsonString(JsonRecord& out, pelko::StringRef text, pelko::StringRef prefix = {}) {
  static const char kHexDigits[] = "0123456789abcdef";
  bool cut = text.size() > MatchPrinter::kMaxJsonText;
  size_t end = cut ? MatchPrinter::kMaxJsonText : text.size();
  out += '"';
  out += prefix;
  size_t plain = 0;  // where the run of bytes written as they are, not yet appended, begins
  auto flushPlain = [&](size_t at) { out.append(text.data() + plain, at - plain); };
  auto appendUnit = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xf];
  };
  size_t at = 0;
  while (at < end) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
      ++at;
      continue;
    }
    flushPlain(at);
    plain = at;
    size_t length = pelko::utf8SequenceLength(text, at);
    if (length > 0 && at + length > end) break;  // a character the cut would split
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (length == 0) {
      out += "\\\\x";  // the backslash of \xNN, escaped
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xf];
      length = 1;
    } else {
      uint32_t point = length == 1 ? byte : byte & (0x7f >> length);
      for (size_t i = 1; i < length; ++i)
        point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
      if (point > 0xffff) {
        point -= 0x10000;
        appendUnit(0xd800 + (point >> 10));
        point = 0xdc00 + (point & 0x3ff);
      }
      appendUnit(point);
    }
    at += length;
    plain = at;
  }
  flushPlain(at);
  if (cut) out += "...";
  out += '"';
}

void appendNumberOrNull(JsonRecord& out, unsigned number) {
  if (number == 0)
    out += "null";
  else
    appendNumber(out, number);
}

// {"type":TYPE,"query":..,"file":.. of every record, the file null when it is empty.
void appendJsonStart(JsonRecord& out, pelko::StringRef type, pelko::StringRef query,
                     pelko::StringRef file) {
  out += "{\"type\":\"";
  out += type;
  out += "\",\"query\":";
  appendJsonString(out, query);
  out += ",\"file\":";
  if (file.empty())
    out += "null";
  else
    appendJsonString(out, file);
}

// A value as JSON: {"name":"%NAME","type":TYPE}, the type null when it has none.
void appendJsonValue(JsonRecord& out, const tavro::Value& value) {
  out += "{\"name\":";
  appendJsonString(out, value.getName(), "%");
  out += ",\"type\":";
  if (value.getType().empty())
    out += "null";
  else
    appendJsonString(out, value.getType());
  out += '}';
}

template <typename Values>
void appendJsonValues(JsonRecord& out, const Values& values) {
  out += '[';
  bool first = true;
  for (const tavro::Value* value : values) {
    if (!first) out += ',';
    first = false;
    appendJsonValue(out, *value);
  }
  out += ']';
}

// "op":..,"line":..,"column":..,"attributes":{..},"results":[..],"operands":[..] of an
// operation named `name`, its position null when it has none. An attribute whose value the IR
// printer writes as an integer is a JSON number, any other a string.
void appendJsonOperation(JsonRecord& out, const std::optional<tavro::FileLineColLoc>& loc,
                         const tavro::Operation& op, pelko::StringRef name,
                         pelko::ArrayRef<tavro::NamedAttribute> attrs) {
  out += "\"op\":";
  appendJsonString(out, name);
  out += ",\"line\":";
  appendNumberOrNull(out, loc ? loc->getLine() : 0);
  out += ",\"column\":";
  appendNumberOrNull(out, loc ? loc->getColumn() : 0);
  out += ",\"attributes\":{";
  bool first = true;
  for (const tavro::NamedAttribute& attr : attrs) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, attr.key);
    out += ':';
    if (tavro::isCanonicalInteger(attr.value))
      out.append(attr.value.data(), attr.value.size());
    else
      appendJsonString(out, attr.value);
  }
  out += "},\"results\":";
  appendJsonValues(out, op.getResults());
  out += ",\"operands\":";
  appendJsonValues(out, op.getOperands());
}

// A binding's name as a note quotes it: cut, as a long source line is, so that a name as long
// as the query does not fill every note.
void appendShownName(std::string& out, pelko::StringRef name) {
  pelko::appendShownStart(out, name);
}

}  // namespace

void MatchPrinter::FirstLines::start(size_t maxLines) {
  kept_.clear();
  linesLeft_ = maxLines;
  linesPast_ = 0;
}

void MatchPrinter::FirstLines::writeImpl(const char* bytes, size_t count) {
  const char* end = bytes + count;
  while (linesLeft_ > 0 && bytes < end) {
    auto* lineEnd =
        static_cast<const char*>(std::memchr(bytes, '\n', static_cast<size_t>(end - bytes)));
    if (!lineEnd) {
      kept_.append(bytes, end);
      return;
    }
    kept_.append(bytes, lineEnd + 1);
    bytes = lineEnd + 1;
    --linesLeft_;
  }
  linesPast_ += static_cast<size_t>(std::count(bytes, end, '\n'));
}

const char kOutputModeNames[] = "location, op, tree, count or json";

std::optional<OutputMode> outputModeNamed(pelko::StringRef name) {
  for (size_t i = 0; i < std::size(kModeNames); ++i)
    if (name == kModeNames[i]) return static_cast<OutputMode>(i);
  return std::nullopt;
}

const char* outputModeName(OutputMode mode) { return kModeNames[static_cast<size_t>(mode)]; }

pelko::ArrayRef<const char*> outputModeNames() { return kModeNames; }

// A match with what showing it reads, found once for sorting and showing: its position, and
// its operation's name and attributes. The operations of a large tree are far apart and long
// out of the cache: gathered in one pass, their loads overlap instead of each record waiting
// for its own.
struct MatchPrinter::Placed {
  const BoundMatch* match;
  std::optional<tavro::FileLineColLoc> loc;
  pelko::StringRef name;
  pelko::ArrayRef<tavro::NamedAttribute> attrs;
};

const std::string& MatchPrinter::ShownName::of(pelko::StringRef name,
                                               void (*shape)(std::string&, pelko::StringRef)) {
  if (name.data() != source.data() || name.size() != source.size()) {
    source = name;
    shown.clear();
    shape(shown, name);
  }
  return shown;
}

MatchPrinter::MatchPrinter(tavro::query::QuerySession& session, pelko::raw_ostream& out,
                           OutputMode mode, const Source& source)
    : session_(session), out_(out), mode_(mode), source_(source) {
  recordStream_.enableColors(out.colorsEnabled());
  if (mode != OutputMode::Json) return;
  appendJsonStart(matchStart_, "match", source.query, source.file);
  appendJsonStart(summaryStart_, "summary", source.query, source.file);
}

bool MatchPrinter::printMatches(const std::vector<BoundMatch>& matches, size_t maxMatches) {
  if (mode_ == OutputMode::Count) {
    printCount(matches.size());
    return true;
  }
  // Source order: by line and column. The sort is stable, so matches at one position keep the
  // walk's order, and matches without a position follow all others in the walk's order.
  std::vector<Placed> placed;
  placed.reserve(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    // Each operation is a miss of its own; asked for ahead, several are on their way at once.
    if (i + kGatherAhead < matches.size()) __builtin_prefetch(matches[i + kGatherAhead].rootOp);
    const BoundMatch& match = matches[i];
    placed.push_back(
        {&match, fileLocationOf(*match.rootOp), match.rootOp->getName(), match.rootOp->getAttrs()});
  }
  auto before = [](const Placed& a, const Placed& b) {
    if (a.loc.has_value() != b.loc.has_value()) return a.loc.has_value();
    if (!a.loc) return false;
    unsigned lineA = a.loc->getLine(), lineB = b.loc->getLine();
    return lineA != lineB ? lineA < lineB : a.loc->getColumn() < b.loc->getColumn();
  };
  if (!std::is_sorted(placed.begin(), placed.end(), before))
    std::stable_sort(placed.begin(), placed.end(), before);

  size_t shown = maxMatches == 0 ? matches.size() : std::min(matches.size(), maxMatches);
  for (size_t i = 0; i < shown; ++i) {
    if (interruptRequested()) return false;
    prefetchAhead(placed, i);
    if (mode_ == OutputMode::Json) {
      json_.clear();
      appendJson(placed[i]);
      out_.write(json_.data(), json_.size());
      continue;
    }
    record_.clear();
    if (mode_ == OutputMode::Location)
      appendNotes(placed[i]);
    else
      appendPrinted(placed[i]);
    out_ << record_;
  }
  if (mode_ == OutputMode::Json) {
    json_.clear();
    json_ += summaryStart_.view();
    json_ += ",\"matches\":";
    appendNumber(json_, matches.size());
    json_ += ",\"shown\":";
    appendNumber(json_, shown);
    json_ += "}\n";
    out_.write(json_.data(), json_.size());
    return true;
  }
  if (shown < matches.size())
    writeCount(matches.size() - shown, " more match not shown.\n", " more matches not shown.\n");
  printCount(matches.size());
  return true;
}

// "[FILE: ]COUNT match." or with `many` for any other count.
void MatchPrinter::writeCount(size_t count, const char* one, const char* many) {
  if (source_.fileInCounts) {
    pelko::writeEscaped(out_, source_.file);
    out_ << ": ";
  }
  out_ << count << (count == 1 ? one : many);
}

// Asks for what the records a few matches after `next` read, so that it has arrived when they
// are written: the lines and operations of a large file are far apart and long out of the
// cache, and waiting for each in turn took most of a record's time. A note reads its source
// line; any other record its operation's attributes and the text they point to, and its
// values, whose results lie right before the operation and the uses of its operands right
// after it.
void MatchPrinter::prefetchAhead(const std::vector<Placed>& placed, size_t next) const {
  size_t ahead = next + kAhead, nearer = next + kAhead / 2;
  if (mode_ == OutputMode::Location) {
    if (ahead < placed.size() && placed[ahead].loc)
      session_.getSourceManager().prefetchLine(session_.getBufferId(),
                                               placed[ahead].loc->getLine());
    return;
  }
  if (ahead < placed.size()) {
    const auto* op = reinterpret_cast<const char*>(placed[ahead].match->rootOp);
    __builtin_prefetch(placed[ahead].attrs.data());
    __builtin_prefetch(op - 1);
    __builtin_prefetch(op + sizeof(tavro::Operation));
  }
  if (nearer < placed.size())
    for (const tavro::NamedAttribute& attr : placed[nearer].attrs)
      __builtin_prefetch(attr.value.data());
}

// The notes of a match as the library's MatchFinder::printMatch writes them: its operation's,
// then one for each operation a name bound, under that name.
void MatchPrinter::appendNotes(const Placed& match) {
  if (match.loc) appendNote(*match.loc, sourceLineOf(*match.loc), nullptr);
  for (const NamedOperations& named : match.match->bindings)
    for (const tavro::Operation* bound : named.ops) {
      std::optional<tavro::FileLineColLoc> loc = fileLocationOf(*bound);
      if (loc) appendNote(*loc, sourceLineOf(*loc), named.name.get());
    }
  appendMoreBindings(match.match->moreBindings);
}

// "N more bindings not shown.", for the pairs of a name and an operation past the finder's
// bound on one match.
void MatchPrinter::appendMoreBindings(size_t more) {
  if (more == 0) return;
  appendNumber(record_, more);
  record_ += more == 1 ? " more binding not shown.\n" : " more bindings not shown.\n";
}

std::optional<pelko::StringRef> MatchPrinter::sourceLineOf(const tavro::FileLineColLoc& loc) const {
  return session_.getSourceManager().getLineText(session_.getBufferId(), loc.getLine());
}

// "NAME:LINE:COLUMN: " and, for a bound operation, "note: "BINDING" binds here", then the
// source line with a caret under the column; nothing for a position outside the buffer (`line`
// is the text of the location's line, or nothing past the buffer's end).
void MatchPrinter::appendNote(const tavro::FileLineColLoc& loc,
                              const std::optional<pelko::StringRef>& line,
                              const std::string* binding) {
  unsigned column = loc.getColumn();
  if (!line || column == 0 || column - 1 > line->size()) return;
  recordStream_.changeColor(Colors::SavedColor, true);
  record_ += shownName_.of(session_.getSourceManager().getBufferName(session_.getBufferId()),
                           pelko::appendEscaped);
  appendLineAndColumn(loc);
  if (binding) recordStream_.changeColor(Colors::Cyan, true) << "note: ";
  recordStream_.changeColor(Colors::SavedColor, true);
  if (binding) {
    record_ += '"';
    appendShownName(record_, *binding);
    record_ += "\" binds here";
  }
  record_ += '\n';
  recordStream_.resetColor();
  pelko::appendLineWithCaret(record_, *line, column, recordStream_.colorsEnabled());
}

// The position and the printer's text of a match, the tree under it in tree mode, then a line
// for each operation a name bound.
void MatchPrinter::appendPrinted(const Placed& match) {
  const tavro::Operation& op = *match.match->rootOp;
  appendPosition(match.loc);
  if (mode_ == OutputMode::Tree) {
    record_ += '\n';
    printedStream_.start(kMaxTreeLines);
    tavro::printOperation(printedStream_, op);
  } else {
    printedStream_.start(SIZE_MAX);
    tavro::printOperationLine(printedStream_, op);
  }
  appendPrintedLines();
  if (size_t more = printedStream_.linesPast()) {
    appendNumber(record_, more);
    record_ += more == 1 ? " more line not shown.\n" : " more lines not shown.\n";
  }
  for (const NamedOperations& named : match.match->bindings)
    for (const tavro::Operation* bound : named.ops) {
      appendPosition(fileLocationOf(*bound));
      record_ += '"';
      appendShownName(record_, *named.name);
      record_ += "\" binds ";
      printedStream_.start(SIZE_MAX);
      tavro::printOperationLine(printedStream_, *bound);
      appendPrintedLines();
    }
  appendMoreBindings(match.match->moreBindings);
}

// "FILE:LINE:COLUMN: ", or nothing for an operation without a position.
void MatchPrinter::appendPosition(const std::optional<tavro::FileLineColLoc>& loc) {
  if (!loc) return;
  recordStream_.changeColor(Colors::SavedColor, true);
  record_ += shownName_.of(loc->getFilename(), pelko::appendEscaped);
  appendLineAndColumn(*loc);
  recordStream_.resetColor();
}

// ":LINE:COLUMN: "
void MatchPrinter::appendLineAndColumn(const tavro::FileLineColLoc& loc) {
  record_ += ':';
  appendNumber(record_, loc.getLine());
  record_ += ':';
  appendNumber(record_, loc.getColumn());
  record_ += ": ";
}

// The printer's text, each line escaped: names and values come from the file.
void MatchPrinter::appendPrintedLines() {
  pelko::StringRef printed = printed_;
  while (!printed.empty()) {
    size_t end = printed.find('\n');
    pelko::appendEscaped(record_, printed.substr(0, end));
    record_ += '\n';
    printed = end == pelko::StringRef::npos ? pelko::StringRef() : printed.drop_front(end + 1);
  }
}

// A match record: the operation, then each operation a name bound, with the name.
void MatchPrinter::appendJson(const Placed& match) {
  json_ += matchStart_.view();
  json_ += ',';
  appendJsonOperation(json_, match.loc, *match.match->rootOp, match.name, match.attrs);
  json_ += ",\"bindings\":[";
  bool first = true;
  for (const NamedOperations& named : match.match->bindings)
    for (const tavro::Operation* bound : named.ops) {
      json_ += first ? pelko::StringRef("{\"name\":") : pelko::StringRef(",{\"name\":");
      first = false;
      appendJsonString(json_, *named.name);
      json_ += ',';
      appendJsonOperation(json_, fileLocationOf(*bound), *bound, bound->getName(),
                          bound->getAttrs());
      json_ += '}';
    }
  json_ += "],\"more_bindings\":";
  appendNumber(json_, match.match->moreBindings);
  json_ += "}\n";
}

void MatchPrinter::printJsonError(pelko::raw_ostream& out, pelko::StringRef query,
                                  pelko::StringRef file, unsigned line, unsigned column,
                                  pelko::StringRef message) {
  JsonRecord record;
  appendJsonStart(record, "error", query, file);
  record += ",\"line\":";
  appendNumberOrNull(record, line);
  record += ",\"column\":";
  appendNumberOrNull(record, line == 0 ? 0 : column);
  record += ",\"message\":";
  appendJsonString(record, message);
  record += "}\n";
  out.write(record.data(), record.size());
}

}  // namespace tavro::query::shell

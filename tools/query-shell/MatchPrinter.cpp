#include "MatchPrinter.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "Interrupt.h"
#include "pelko/SafeEcho.h"
#include "tavro/IRPrinter.h"
#include "tavro/Location.h"
#include "tavro/Operation.h"

namespace tavro::query::shell {
namespace {

using matcher::MatchFinder;
using MatchResult = MatchFinder::MatchResult;

// Indexed by OutputMode.
constexpr const char* kModeNames[] = {"location", "op", "tree", "count", "json"};

std::optional<tavro::FileLineColLoc> fileLocationOf(const tavro::Operation* op) {
  return tavro::FileLineColLoc::findIn(op->getLoc());
}

// Source order: by line and column. The sort is stable, so matches at one position keep the
// walk's order, and matches without a position follow all others in the walk's order.
void sortBySource(std::vector<MatchResult>& matches) {
  struct Keyed {
    unsigned line, column;  // 0 without a position, which sorts last
    MatchResult* match;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(matches.size());
  for (MatchResult& match : matches) {
    std::optional<tavro::FileLineColLoc> loc = fileLocationOf(match.rootOp);
    keyed.push_back({loc ? loc->getLine() : 0, loc ? loc->getColumn() : 0, &match});
  }
  auto before = [](const Keyed& a, const Keyed& b) {
    if ((a.line == 0) != (b.line == 0)) return b.line == 0;
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  };
  if (std::is_sorted(keyed.begin(), keyed.end(), before)) return;
  std::stable_sort(keyed.begin(), keyed.end(), before);
  std::vector<MatchResult> sorted;
  sorted.reserve(matches.size());
  for (Keyed& entry : keyed) sorted.push_back(std::move(*entry.match));
  matches = std::move(sorted);
}

nlohmann::ordered_json operationAsJson(const tavro::Operation* op) {
  nlohmann::ordered_json entry;
  std::optional<tavro::FileLineColLoc> loc = fileLocationOf(op);
  if (loc) {
    entry["file"] = loc->getFilename().str();
    entry["line"] = loc->getLine();
    entry["column"] = loc->getColumn();
  } else {
    entry["file"] = entry["line"] = entry["column"] = nullptr;
  }
  entry["op"] = op->getName().str();
  return entry;
}

// One line of JSON. Escaping every byte outside ASCII keeps the line safe on a terminal, and
// bytes that are not UTF-8 are replaced rather than refused.
std::string jsonLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true,
                    nlohmann::ordered_json::error_handler_t::replace) +
         "\n";
}

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// "FILE:LINE:COLUMN: ", the position of `op`, or nothing when it has none.
void writePosition(pelko::raw_ostream& os, const tavro::Operation* op) {
  std::optional<tavro::FileLineColLoc> loc = fileLocationOf(op);
  if (!loc) return;
  os.changeColor(pelko::raw_ostream::Colors::SavedColor, true);
  pelko::writeEscaped(os, loc->getFilename());
  os << ':' << loc->getLine() << ':' << loc->getColumn() << ": ";
  os.resetColor();
}

// The printer's text, each line escaped: names and values come from the file.
void writePrinted(pelko::raw_ostream& os, pelko::StringRef printed) {
  while (!printed.empty()) {
    size_t end = printed.find('\n');
    pelko::writeEscaped(os, printed.substr(0, end));
    os << '\n';
    printed = end == pelko::StringRef::npos ? pelko::StringRef() : printed.drop_front(end + 1);
  }
}

}  // namespace

const char kOutputModeNames[] = "location, op, tree, count or json";

std::optional<OutputMode> outputModeNamed(pelko::StringRef name) {
  for (size_t i = 0; i < std::size(kModeNames); ++i)
    if (name == kModeNames[i]) return static_cast<OutputMode>(i);
  return std::nullopt;
}

const char* outputModeName(OutputMode mode) { return kModeNames[static_cast<size_t>(mode)]; }

pelko::ArrayRef<const char*> outputModeNames() { return kModeNames; }

bool MatchPrinter::printMatches(std::vector<MatchResult>& matches, size_t maxMatches,
                                const std::string& binding) {
  if (mode_ == OutputMode::Count) {
    writeCount(matches.size(), " match.\n", " matches.\n");
    return true;
  }
  sortBySource(matches);
  size_t shown = maxMatches == 0 ? matches.size() : std::min(matches.size(), maxMatches);
  MatchFinder finder;
  for (size_t i = 0; i < shown; ++i) {
    if (interruptRequested()) return false;
    const MatchResult& match = matches[i];
    if (mode_ == OutputMode::Json) {
      printAsJson(match, binding);
      continue;
    }
    if (mode_ != OutputMode::Location) {
      printAsText(match, binding);
      continue;
    }
    finder.printMatch(out_, session_, match.rootOp);
    if (binding.empty()) continue;
    for (tavro::Operation* bound : match.matchedOps)
      finder.printMatch(out_, session_, bound, binding);
  }
  if (mode_ == OutputMode::Json) {
    nlohmann::ordered_json totals;
    if (!file_.empty()) totals["file"] = file_.str();
    totals["matches"] = matches.size();
    totals["shown"] = shown;
    out_ << jsonLine(totals);
    return true;
  }
  if (shown < matches.size())
    writeCount(matches.size() - shown, " more match not shown.\n", " more matches not shown.\n");
  writeCount(matches.size(), " match.\n", " matches.\n");
  return true;
}

void MatchPrinter::writeCount(size_t count, const char* one, const char* many) {
  if (!file_.empty()) {
    pelko::writeEscaped(out_, file_);
    out_ << ": ";
  }
  out_ << plural(count, one, many);
}

void MatchPrinter::printAsText(const MatchResult& match, const std::string& binding) {
  std::string printed;
  pelko::raw_string_ostream printer(printed);
  writePosition(out_, match.rootOp);
  if (mode_ == OutputMode::Tree) {
    out_ << '\n';
    tavro::printOperation(printer, *match.rootOp);
  } else {
    tavro::printOperationLine(printer, *match.rootOp);
  }
  writePrinted(out_, printed);
  if (binding.empty()) return;
  for (const tavro::Operation* bound : match.matchedOps) {
    printed.clear();
    tavro::printOperationLine(printer, *bound);
    writePosition(out_, bound);
    out_ << '"';
    pelko::writeEscaped(out_, binding);
    out_ << "\" binds ";
    writePrinted(out_, printed);
  }
}

void MatchPrinter::printAsJson(const MatchResult& match, const std::string& binding) {
  nlohmann::ordered_json entry = operationAsJson(match.rootOp);
  nlohmann::ordered_json bound = nlohmann::ordered_json::array();
  if (!binding.empty())
    for (const tavro::Operation* op : match.matchedOps) {
      nlohmann::ordered_json named = {{"name", binding}};
      named.update(operationAsJson(op));
      bound.push_back(std::move(named));
    }
  entry["bound"] = std::move(bound);
  out_ << jsonLine(entry);
}

}  // namespace tavro::query::shell

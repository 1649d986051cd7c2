/*
 * Builds the question a host prints when an expression uses an unknown matcher or value name.
 * Candidate names are gathered first, then each is scored against the unknown one by a case-blind
 * edit distance, and the nearest are joined into one sentence. The best distance so far serves as
 * the limit for the next comparison, so hopeless candidates are dropped early.
 */
#include "DidYouMean.h"

#include <algorithm>
#include <cctype>

#include "HostMatchers.h"

namespace tavro::query::host {
namespace {

bool sameLetter(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// The edit distance of `a` and `b` with swaps of neighbours, as the header describes it; past
// `limit` any figure above it.
size_t editDistance(pelko::StringRef a, pelko::StringRef b, size_t limit) {
  // The difference in length is a lower bound on the distance: with a limit of 1, lengths 4 and 7
  // give 2 at once, without a table.
  if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > limit) return limit + 1;
  // Three rows of the table: two back, one back, and this one.
  std::vector<size_t> twoBack(b.size() + 1), oneBack(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) oneBack[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t change = sameLetter(a[i - 1], b[j - 1]) ? 0 : 1;
      row[j] = std::min({oneBack[j] + 1, row[j - 1] + 1, oneBack[j - 1] + change});
      // Two crossed letters count as one edit instead of two changes, so "ahsName" is 1 away from
      // "hasName". The cell is read from two rows and two columns back, hence both guards.
      if (i > 1 && j > 1 && sameLetter(a[i - 1], b[j - 2]) && sameLetter(a[i - 2], b[j - 1]))
        row[j] = std::min(row[j], twoBack[j - 2] + 1);
    }
    // The two swaps rotate the buffers: the finished row becomes oneBack, and the oldest is
    // overwritten next. The result is therefore in oneBack, even when `a` is empty.
    std::swap(twoBack, oneBack);
    std::swap(oneBack, row);
  }
  return oneBack[b.size()];
}

size_t allowedDistance(pelko::StringRef name) {
  if (name.size() <= 4) return 1;
  return name.size() <= 8 ? 2 : 3;
}

}  // namespace

std::vector<std::string> nearestNames(pelko::StringRef unknown,
                                      const std::vector<pelko::StringRef>& known) {
  std::vector<std::string> nearest;
  if (unknown.size() > kMaxSuggestedNameLength) return nearest;
  size_t best = allowedDistance(unknown);
  for (pelko::StringRef name : known) {
    size_t distance = editDistance(unknown, name, best);
    if (distance > best) continue;
    // A strictly nearer name discards the farther ones; ties join them until there are three,
    // while the scan continues for something nearer still.
    if (distance < best) nearest.clear();
    best = distance;
    if (nearest.size() < 3) nearest.push_back(name.str());
  }
  return nearest;
}

std::string didYouMean(const matcher::Diagnostics::ErrorContent::Message& message,
                       const matcher::NamedValueMap* namedValues) {
  using matcher::ErrorType;
  if ((message.type != ErrorType::MatcherNotFound && message.type != ErrorType::ValueNotFound) ||
      message.args.empty())
    return {};
  std::vector<pelko::StringRef> known;
  // Named values go in before matchers, so they come first among equally near names.
  if (message.type == ErrorType::ValueNotFound && namedValues)
    for (const auto& entry : *namedValues) known.push_back(entry.getKey());
  for (const HostMatcherDoc& doc : hostMatcherDocs()) known.push_back(doc.name);
  std::vector<std::string> nearest = nearestNames(message.args.front(), known);
  if (nearest.empty()) return {};
  std::string note = "did you mean ";
  for (size_t i = 0; i < nearest.size(); ++i) {
    // Three names read "'a', 'b' or 'c'": only the last is preceded by "or".
    if (i != 0) note += i + 1 == nearest.size() ? " or " : ", ";
    note += "'" + nearest[i] + "'";
  }
  return note + "?";
}

}  // namespace tavro::query::host

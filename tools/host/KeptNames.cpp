/*
 * Stores bounded runs of bound names and replays them later. Keeping a run copies its first
 * entries and adds the surplus to a running total, from which the surplus of neighbouring runs can
 * be recovered by subtraction.
 */
#include "KeptNames.h"

namespace tavro::query::host {

KeptNames::Run KeptNames::keep(const matcher::Bindings& names, matcher::Bindings::Mark mark) {
  pelko::ArrayRef<Entry> recorded = names.since(mark);
  // Past the first that a match lists, a pair is only counted when handed over: counting it
  // here keeps an answer's memory to that bound.
  size_t kept = std::min(recorded.size(), matcher::MatchFinder::kMaxBindingsPerMatch);
  size_t unhanded = recorded.size() - kept + names.unhandedSince(mark);
  Run run{static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(entries.size() + kept)};
  // The totals start only when a surplus first appears, with zeros for all earlier positions. With
  // 3 entries present, keeping 2 more with a surplus of 5 gives 0, 0, 0, 0, 0, 5, and the run from
  // 3 to 5 yields 5 - 0.
  if (unhanded != 0 && unhandedBefore.empty()) unhandedBefore.assign(entries.size() + 1, 0);
  entries.insert(entries.end(), recorded.begin(), recorded.begin() + kept);
  if (!unhandedBefore.empty()) {
    unhandedBefore.resize(entries.size() + 1, unhandedBefore.back());
    unhandedBefore.back() += unhanded;
  }
  return run;
}

KeptRun runOf(const KeptNames& kept, KeptNames::Run run) {
  size_t unhanded = kept.unhandedBefore.empty()
                        ? 0
                        : kept.unhandedBefore[run.end] - kept.unhandedBefore[run.begin];
  return {pelko::ArrayRef<KeptNames::Entry>(kept.entries.data() + run.begin, run.end - run.begin),
          unhanded};
}

void NameRecord::bind(KeptRun run, matcher::Bindings& into) {
  handOver(run, into, [&](pelko::ArrayRef<KeptNames::Entry> recorded) {
    // Only adjacent entries with equal names are grouped; a name that recurs after another one is
    // bound again separately.
    for (size_t i = 0; i < recorded.size();) {
      uint32_t name = recorded[i].name;
      ops_.clear();
      for (; i < recorded.size() && recorded[i].name == name; ++i) ops_.push_back(recorded[i].op);
      into.bind(names_.nameOf(name), ops_);
    }
  });
}

}  // namespace tavro::query::host

/*
 * Joins the matcher groups into one registry and one sorted documentation list. Registration and
 * documentation both walk the same table, so a group listed there takes part in both, and lookup
 * by name is a binary search over the sorted records.
 */
#include "HostMatchers.h"

#include <algorithm>
#include <vector>

#include "HostMatcherGroups.h"

namespace tavro::query::host {
namespace {

// Every group of host matchers, one line each.
const HostMatcherGroup* const kGroups[] = {
    &kCombinatorGroup, &kLeafGroup,  &kAttrGroup,     &kRelationGroup,
    &kPatternGroup,    &kPlaceGroup, &kDataflowGroup,
};

bool nameBefore(const HostMatcherDoc& a, const HostMatcherDoc& b) {
  return a.name.view() < b.name.view();
}

std::vector<HostMatcherDoc> gatherDocs() {
  std::vector<HostMatcherDoc> docs;
  for (const HostMatcherGroup* group : kGroups) {
    pelko::ArrayRef<HostMatcherDoc> own = group->docs();
    docs.insert(docs.end(), own.begin(), own.end());
  }
  // Groups list their records in any order, so the merged list must be sorted with the same
  // comparison the lookup uses.
  std::sort(docs.begin(), docs.end(), nameBefore);
  return docs;
}

}  // namespace

void registerHostMatchers(matcher::Registry& registry) {
  for (const HostMatcherGroup* group : kGroups) group->registerIn(registry);
}

pelko::ArrayRef<HostMatcherDoc> hostMatcherDocs() {
  // Ordered by name, which `findHostMatcherDoc` relies on.
  static const std::vector<HostMatcherDoc> docs = gatherDocs();
  return docs;
}

const HostMatcherDoc* findHostMatcherDoc(pelko::StringRef name) {
  pelko::ArrayRef<HostMatcherDoc> docs = hostMatcherDocs();
  const HostMatcherDoc* found = std::lower_bound(
      docs.begin(), docs.end(), name,
      [](const HostMatcherDoc& doc, pelko::StringRef key) { return doc.name.view() < key.view(); });
  // The search yields the first name not less than the key, which may be the end or a different
  // name, so both are ruled out.
  return found != docs.end() && found->name == name ? found : nullptr;
}

}  // namespace tavro::query::host

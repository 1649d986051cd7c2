// Matchers that look at the operation alone and bind nothing.

#include <cstdint>
#include <string>
#include <utility>

#include "HostMatcherGroups.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::ParserValue;

// Besides answering per operation, it publishes its single name through matchedNames, which lets a
// caller compare names itself without calling the matcher.
class NameMatcher : public LeafMatcherOver<NameMatcher> {
 public:
  explicit NameMatcher(std::string name) : name_(std::move(name)) {}

  bool matches(const tavro::Operation& op) const { return op.getName() == pelko::StringRef(name_); }
  pelko::ArrayRef<pelko::StringRef> matchedNames() const override { return nameRef_; }

 private:
  std::string name_;
  // Must stay declared after name_, since members are initialised in declaration order and this
  // one views that string's characters. It would dangle in a copy, whose view would still point
  // into the original.
  pelko::StringRef nameRef_{name_};  // what matchedNames lists
};

// Looks for a block with something in it, not for regions: an operation with two regions holding
// only empty blocks still counts as a leaf.
bool hasNestedOperation(const tavro::Operation& op) {
  for (const auto& region : op.getRegions())
    for (const auto& block : region->getBlocks())
      if (!block->empty()) return true;
  return false;
}

class LeafOpMatcher : public LeafMatcherOver<LeafOpMatcher> {
 public:
  bool matches(const tavro::Operation& op) const { return !hasNestedOperation(op); }
};

class RegionCountMatcher : public LeafMatcherOver<RegionCountMatcher> {
 public:
  explicit RegionCountMatcher(int64_t count) : count_(count) {}

  bool matches(const tavro::Operation& op) const {
    // Compared as signed numbers, so a negative argument simply matches nothing instead of
    // wrapping to a huge count.
    return static_cast<int64_t>(op.getNumRegions()) == count_;
  }

 private:
  int64_t count_;
};

void registerLeafMatchers(matcher::Registry& registry) {
  // Indexing args[0] relies on the descriptor accepting exactly the listed kinds, so each build
  // function must agree with its list.
  addMatcher(registry, "hasName", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new NameMatcher(stringArg(args[0])));
  });
  addMatcher(registry, "isLeaf", {},
             [](pelko::ArrayRef<ParserValue>) { return single(new LeafOpMatcher()); });
  addMatcher(registry, "regionCount", {ArgKind::Signed}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new RegionCountMatcher(args[0].value.getSigned()));
  });
}

pelko::ArrayRef<HostMatcherDoc> leafMatcherDocs() {
  // Static because the returned ArrayRef only views the array, which has to outlive the call.
  static const HostMatcherDoc docs[] = {
      {"hasName", "hasName(String)", "The operation's name is exactly the string",
       "hasName(\"arith.add\")"},
      {"isLeaf", "isLeaf()", "No operation is nested in the operation", "isLeaf()"},
      {"regionCount", "regionCount(Signed)", "The operation has exactly that many regions",
       "regionCount(2)"},
  };
  return docs;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to its source.
const HostMatcherGroup kLeafGroup = {registerLeafMatchers, leafMatcherDocs};

}  // namespace tavro::query::host

// Matchers that look at the operation alone and bind nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "HostMatcherGroups.h"
#include "tavro/Operation.h"

namespace tavro::query::host {
namespace {

using matcher::ArgKind;
using matcher::ParserValue;

class NameMatcher : public LeafMatcher {
 public:
  explicit NameMatcher(std::string name) : name_(std::move(name)) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    return op.getName() == pelko::StringRef(name_);
  }
  std::string name_;
};

class AttrMatcher : public LeafMatcher {
 public:
  // Without `value`, any value of the attribute matches.
  AttrMatcher(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), value_(std::move(value)) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    std::optional<pelko::StringRef> found = op.getAttr(name_);
    return found && (!value_ || *found == pelko::StringRef(*value_));
  }
  std::string name_;
  std::optional<std::string> value_;
};

bool hasNestedOperation(const tavro::Operation& op) {
  for (const auto& region : op.getRegions())
    for (const auto& block : region->getBlocks())
      if (!block->empty()) return true;
  return false;
}

class LeafOpMatcher : public LeafMatcher {
  bool matches(const tavro::Operation& op) const override { return !hasNestedOperation(op); }
};

class RegionCountMatcher : public LeafMatcher {
 public:
  explicit RegionCountMatcher(int64_t count) : count_(count) {}

 private:
  bool matches(const tavro::Operation& op) const override {
    return static_cast<int64_t>(op.getNumRegions()) == count_;
  }
  int64_t count_;
};

void registerLeafMatchers(matcher::Registry& registry) {
  addMatcher(registry, "hasName", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new NameMatcher(stringArg(args[0])));
  });
  addMatcher(registry, "hasAttr", {ArgKind::String}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new AttrMatcher(stringArg(args[0]), std::nullopt));
  });
  addMatcher(registry, "attrIs", {ArgKind::String, ArgKind::String},
             [](pelko::ArrayRef<ParserValue> args) {
               return single(new AttrMatcher(stringArg(args[0]), stringArg(args[1])));
             });
  addMatcher(registry, "isLeaf", {},
             [](pelko::ArrayRef<ParserValue>) { return single(new LeafOpMatcher()); });
  addMatcher(registry, "regionCount", {ArgKind::Signed}, [](pelko::ArrayRef<ParserValue> args) {
    return single(new RegionCountMatcher(args[0].value.getSigned()));
  });
}

pelko::ArrayRef<HostMatcherDoc> leafMatcherDocs() {
  static const HostMatcherDoc docs[] = {
      {"attrIs", "attrIs(String, String)",
       "The operation has the attribute named by the first string, with exactly the second as "
       "its value",
       "attrIs(\"predicate\", \"slt\")"},
      {"hasAttr", "hasAttr(String)", "The operation has an attribute of that name, of any value",
       "hasAttr(\"slot\")"},
      {"hasName", "hasName(String)", "The operation's name is exactly the string",
       "hasName(\"arith.add\")"},
      {"isLeaf", "isLeaf()", "No operation is nested in the operation", "isLeaf()"},
      {"regionCount", "regionCount(Signed)", "The operation has exactly that many regions",
       "regionCount(2)"},
  };
  return docs;
}

}  // namespace

const HostMatcherGroup kLeafGroup = {registerLeafMatchers, leafMatcherDocs};

}  // namespace tavro::query::host

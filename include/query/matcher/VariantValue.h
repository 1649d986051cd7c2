#ifndef QUERY_MATCHER_VARIANTVALUE_H
#define QUERY_MATCHER_VARIANTVALUE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelko/ArrayRef.h"
#include "pelko/StringRef.h"
#include "query/matcher/Diagnostics.h"
#include "query/matcher/Export.h"
#include "query/matcher/MatchersInternal.h"

namespace tavro::query::matcher {

/// The kinds of argument a matcher accepts, ordered by number. Not the same numbering as
/// `VariantValue::Kind`: nothing maps one onto the other by number.
enum class ArgKind : int32_t { Boolean = 0, Matcher = 1, Signed = 2, String = 3 };

/// The printed name of `kind`: "Boolean", "Matcher", "Signed" or "String".
QUERY_MATCHER_API const char* argKindName(ArgKind kind);

struct ParserValue;

/// A matcher value of the expression language: nothing, or an immutable payload shared by all
/// copies -- one `DynMatcher`, or an all-of/any-of over further matcher values. The copies own
/// the payload together and the last one frees it. Copies may be made and destroyed on several
/// threads at once; one copy is assigned or reset by one thread at a time.
///
/// A value also knows its cost (`MatcherCost`), which the parser bounds: a single matcher costs
/// what its handle carries (one call for a new handle), a variadic one a call over its
/// arguments, and the library raises the cost of every value a descriptor builds to that of a
/// call over the call's arguments. The handles a value gives out carry its cost.
class QUERY_MATCHER_API VariantMatcher {
 public:
  /// What a matcher value stands for. Payloads never change once made, since the values that
  /// share one may be on several threads.
  class Payload {
   public:
    virtual ~Payload();
    /// The matcher this payload stands for, or nothing.
    virtual std::optional<DynMatcher> getDynMatcher() const = 0;
    /// The payload's own type text; nothing in the library asks for it.
    virtual std::string getTypeAsString() const = 0;
  };

  /// One `DynMatcher`; asking for it copies the handle and its name, and builds nothing.
  class SinglePayload : public Payload {
   public:
    explicit SinglePayload(DynMatcher held) : matcher(std::move(held)) {}
    std::optional<DynMatcher> getDynMatcher() const override;
    /// "Matcher".
    std::string getTypeAsString() const override;

   private:
    DynMatcher matcher;
  };

  /// An all-of or any-of over matcher values. Its combinator is built once, when the payload
  /// is made, over the arguments that yield a matcher (the others are skipped), and every
  /// request shares it: so a value that uses another twice costs its graph, not the expansion
  /// of that graph into a tree. It is never empty.
  class VariadicOpPayload : public Payload {
   public:
    VariadicOpPayload(DynMatcher::VariadicOperator variadicOp, std::vector<VariantMatcher> inner);
    std::optional<DynMatcher> getDynMatcher() const override;
    /// Each argument's `VariantMatcher::getTypeAsString`, joined by " & ".
    std::string getTypeAsString() const override;

   private:
    DynMatcher::VariadicOperator op;
    std::vector<VariantMatcher> args;
    DynMatcher combined;
  };

  /// The stricter variadic construction, for hosts' descriptors. Stateless.
  class MatcherOps {
   public:
    /// An all-of or any-of over the matchers of `inner`, or nothing as soon as one of them
    /// yields none.
    std::optional<DynMatcher> constructVariadicOperator(
        DynMatcher::VariadicOperator op, pelko::ArrayRef<VariantMatcher> inner) const;
  };

  /// A matcher value without payload.
  VariantMatcher() = default;

  /// A value whose payload holds `matcher`, costing what the handle says it costs.
  static VariantMatcher SingleMatcher(DynMatcher matcher);
  /// A value whose payload combines copies of `args` with `op`.
  static VariantMatcher VariadicOperatorMatcher(DynMatcher::VariadicOperator op,
                                                pelko::ArrayRef<VariantMatcher> args);
  /// A value over a payload of the host's own kind; null gives a value without payload.
  static VariantMatcher fromPayload(std::shared_ptr<const Payload> payload) {
    MatcherCost oneCall{payload ? 1u : 0u, payload ? 1u : 0u};
    return VariantMatcher(std::move(payload), oneCall);
  }

  /// Gives up this value's share of the payload.
  void reset() {
    payload.reset();
    cost = MatcherCost();
  }
  bool isEmpty() const { return !payload; }
  /// The payload's matcher, its handle's cost raised to this value's; nothing without payload.
  std::optional<DynMatcher> getDynMatcher() const;
  /// Always "<Nothing>": the kind of a matcher value is not resolved to a type here.
  std::string getTypeAsString() const;
  /// The payload, for hosts that look inside; null without one.
  const Payload* getPayload() const { return payload.get(); }

  /// What running this value costs; nothing without payload.
  MatcherCost getCost() const { return cost; }
  /// Raises the cost to at least `atLeast`, never lowering it. The library does this for the
  /// value of every call it builds; a host whose payload holds matcher values does it too.
  void raiseCost(MatcherCost atLeast);

 private:
  explicit VariantMatcher(std::shared_ptr<const Payload> shared, MatcherCost valueCost)
      : payload(std::move(shared)), cost(valueCost) {}
  std::shared_ptr<const Payload> payload;
  MatcherCost cost;
};

/// A value of the expression language: a boolean, a signed integer, a string, a matcher, or
/// nothing. A String value refers to characters it does not own, and copies only the
/// reference: the characters (for a parsed value, the expression text) must outlive the value
/// and every copy of it. A Matcher value shares its payload. Each of the two owns one small
/// allocation. One value is used by one thread at a time; copies of a Matcher value may live
/// and die on different threads, since they share the payload through an atomic count.
///
/// The getters do not check the kind: test with the matching `is` first. Asked of a value of
/// another kind, a getter asserts in debug builds; in release builds it returns false, 0, an
/// empty reference or a matcher without payload, and never reads the storage as another kind.
class QUERY_MATCHER_API VariantValue {
 public:
  enum class Kind : uint32_t { Boolean = 0, Matcher = 1, Nothing = 2, Signed = 3, String = 4 };

  VariantValue() = default;
  VariantValue(bool boolean);
  VariantValue(int64_t value);
  /// A Signed value; without this a plain integer literal would be ambiguous between the
  /// Boolean and the Signed constructor.
  VariantValue(int integer) : VariantValue(static_cast<int64_t>(integer)) {}
  VariantValue(pelko::StringRef string);
  /// Refused: the value would refer to the characters of a string that dies at the end of the
  /// statement. Keep the string alive and pass it as an lvalue.
  VariantValue(std::string&& temporary) = delete;
  /// A String value; without this a string literal would choose the Boolean constructor.
  VariantValue(const char* string) : VariantValue(pelko::StringRef(string)) {}
  VariantValue(const VariantMatcher& matcher);
  VariantValue(const VariantValue& other);
  VariantValue& operator=(const VariantValue& other);
  /// Takes `other`'s content without allocating; `other` is left Nothing. Inline, with the
  /// destructor, because parsing moves and drops values at every literal.
  VariantValue(VariantValue&& other) noexcept : kind(other.kind), value(other.value) {
    other.kind = Kind::Nothing;
  }
  VariantValue& operator=(VariantValue&& other) noexcept {
    if (this == &other) return *this;
    if (kind == Kind::String || kind == Kind::Matcher) reset();
    kind = other.kind;
    value = other.value;
    other.kind = Kind::Nothing;
    return *this;
  }
  ~VariantValue() {
    if (kind == Kind::String || kind == Kind::Matcher) reset();
  }

  /// Frees the content; the value is then Nothing.
  void reset();

  bool isNothing() const { return kind == Kind::Nothing; }
  bool isBoolean() const { return kind == Kind::Boolean; }
  bool isSigned() const { return kind == Kind::Signed; }
  bool isString() const { return kind == Kind::String; }
  bool isMatcher() const { return kind == Kind::Matcher; }
  Kind getKind() const { return kind; }

  bool getBoolean() const;
  int64_t getSigned() const;
  const pelko::StringRef& getString() const;
  const VariantMatcher& getMatcher() const;

  void setBoolean(bool boolean);
  void setSigned(int64_t value);
  void setString(const pelko::StringRef& string);
  /// Refused, as the constructor from a temporary string is.
  void setString(std::string&& temporary) = delete;
  void setMatcher(const VariantMatcher& matcher);

  /// "Boolean", "Matcher", "Nothing", "Signed" or "String".
  std::string getTypeAsString() const;

 private:
  Kind kind = Kind::Nothing;
  union {
    bool boolean;
    int64_t signedValue;
    pelko::StringRef* string;
    VariantMatcher* matcher;
  } value{};
};

/// Whether `value` is of the kind that `kind` names, as a descriptor checks each argument.
QUERY_MATCHER_API bool holdsArgKind(const VariantValue& value, ArgKind kind);

/// One parsed argument of a matcher call: the text and range of the token it starts with, and
/// its value. For a nested matcher call the text and range are those of the matcher's name.
/// The text, like a String value, is a view into the expression text, which must outlive the
/// argument; copies are independent, and one is used by one thread at a time.
struct ParserValue {
  pelko::StringRef text;
  internal::SourceRange range;
  VariantValue value;
};

}  // namespace tavro::query::matcher

#endif  // QUERY_MATCHER_VARIANTVALUE_H

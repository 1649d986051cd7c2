/*
 * Checks names for use in expressions and keeps a table of parsed values that later definitions
 * can refer to, holding the text of string values alongside it.
 */
#include "NamedValues.h"

#include <cctype>
#include <utility>

#include "query/matcher/Parser.h"
#include "query/matcher/VariantValue.h"

namespace tavro::query::host {

bool isUsableName(pelko::StringRef name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return name != "true" && name != "false";
}

std::string unusableNameMessage(pelko::StringRef name) {
  return "'" + name.str() +
         "' cannot be used in an expression: a name is letters and digits, starting with a "
         "letter, and not true or false";
}

bool NamedValues::define(pelko::StringRef name, pelko::StringRef expr,
                         const matcher::Registry& registry, matcher::Diagnostics& diagnostics) {
  // Parsed into a local, so a failed expression leaves any earlier definition untouched.
  matcher::VariantValue value;
  if (!matcher::Parser::parseExpression(expr, registry, &values_, &value, &diagnostics))
    return false;
  std::unique_ptr<std::string> characters;
  if (value.isString()) {
    characters = std::make_unique<std::string>(value.getString().str());
    value.setString(*characters);
  }
  values_.insertOrAssign(name, value);
  // Replaced last: the expression may use the name being redefined, so its old text must last
  // until copied. Other kinds store null here.
  strings_[name] = std::move(characters);
  return true;
}

}  // namespace tavro::query::host

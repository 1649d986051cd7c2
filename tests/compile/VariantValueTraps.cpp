// Ways a host builds a VariantValue, compiled one at a time: the build defines one FORM_ macro.
// The forms that keep a view of a string that dies at the end of the statement must not
// compile; the others must.
#include <string>

#include "query/matcher/VariantValue.h"

using tavro::query::matcher::VariantValue;

std::string makeName() { return "arith.addi"; }

int main() {
  std::string kept = "arith.addi";
  VariantValue value;
#if defined(FORM_KEPT_STRING)
  value = VariantValue(kept);
  value.setString(kept);
#elif defined(FORM_LITERALS)
  value = VariantValue("arith.addi");
  value = VariantValue(7);
  value = VariantValue(0);
  value = VariantValue(true);
#elif defined(FORM_TEMPORARY_STRING)
  value = VariantValue(std::string("arith.addi"));
#elif defined(FORM_RETURNED_STRING)
  value = VariantValue(makeName());
#elif defined(FORM_SET_TEMPORARY_STRING)
  value.setString(makeName());
#endif
  return value.isNothing() ? 1 : 0;
}

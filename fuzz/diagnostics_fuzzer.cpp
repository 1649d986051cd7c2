// Prints errors of arbitrary kinds -- including values outside the table -- with arbitrary
// ranges and argument lists, single and as candidate lists, and under an arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pelko/raw_ostream.h"
#include "query/matcher/Diagnostics.h"

namespace {

// Reads fixed-size fields from the front of the input; zeros once it runs out.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return size_ == 0; }
  uint32_t u32() {
    uint32_t value = 0;
    size_t n = size_ < sizeof(value) ? size_ : sizeof(value);
    std::memcpy(&value, data_, n);
    data_ += n, size_ -= n;
    return value;
  }
  std::string text() {
    size_t n = size_ ? data_[0] % 16 : 0;
    if (size_) ++data_, --size_;
    n = n < size_ ? n : size_;
    std::string out(reinterpret_cast<const char*>(data_), n);
    data_ += n, size_ -= n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavro::query::matcher::internal;
  Reader in(data, size);
  const std::string source = in.text() + in.text();
  Diagnostics diagnostics;
  for (int errors = 0; !in.done() && errors < 64; ++errors) {
    SourceRange range{{in.u32(), in.u32()}, {in.u32(), in.u32()}};
    auto stream = diagnostics.addError(range, static_cast<ErrorType>(in.u32()));
    for (uint32_t args = in.u32() % 5; args > 0; --args) stream << in.text();
  }
  std::string printed;
  pelko::raw_string_ostream os(printed);
  diagnostics.print(os);
  diagnostics.printWithSource(os, source);

  // The same messages as the candidates of one error.
  Diagnostics::ErrorContent candidates;
  for (const auto& error : diagnostics.getErrors())
    candidates.messages.insert(candidates.messages.end(), error.messages.begin(),
                               error.messages.end());
  diagnostics.printErrorContent(candidates, os);
  return 0;
}

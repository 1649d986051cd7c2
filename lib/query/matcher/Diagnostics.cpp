/*
 * Collects errors as a type with string arguments and turns them into text only when they are
 * printed. addError starts an error and returns a stream whose << fills in the arguments; printing
 * looks up the template for the type and puts the arguments in place of $0 to $9. An error with
 * several messages prints them as numbered candidates. printWithSource also shows the source line
 * under each message.
 */
#include "query/matcher/Diagnostics.h"

#include <cstddef>
#include <iterator>
#include <string>

#include "pelko/SafeEcho.h"

namespace tavro::query::matcher::internal {

namespace {

// Indexed by the value of `ErrorType`, so the order here is the order of the enumeration.
constexpr const char* kMessageTemplates[] = {
    "<N/A>",
    "Missing/Invalid argument for the chained call.",
    "Missing ')' for the chained call.",
    "Missing '(' for the chained call.",
    "Failed to build matcher: $0.",
    "Invalid token <$0> found when looking for a value.",
    "Period not followed by valid chained call.",
    "Error parsing matcher. Found end-of-code while looking for ')'.",
    "End of code found while looking for token.",
    "Error parsing matcher. Found token <$0> while looking for ','.",
    "Error parsing matcher. Found token <$0> while looking for '('.",
    "Input value is not a matcher expression.",
    "Input value has unresolved overloaded type: $0",
    "Error parsing string token: <$0>",
    "Unexpected end of code.",
    "Matcher not found: $0",
    "Matcher does not support binding.",
    "Value not found: $0",
    "Incorrect argument count. (Expected = $0) != (Actual = $1)",
    "Incorrect type for arg $0. (Expected = $1) != (Actual = $2)",
};
// Takes WrongArgumentType as the last kind, so a kind added after it needs a template and a change
// here. Only the number of templates is checked, not their order.
static_assert(std::size(kMessageTemplates) == static_cast<size_t>(ErrorType::WrongArgumentType) + 1,
              "one template per error kind");

// A host can cast any number to `ErrorType`; such a value must not index past the table.
pelko::StringRef messageTemplate(ErrorType type) {
  // A negative value becomes a huge size_t and fails the same bounds test.
  const auto index = static_cast<size_t>(type);
  if (index >= std::size(kMessageTemplates)) return "<Unknown error>";
  return kMessageTemplates[index];
}

}  // namespace

// Rendered to a string at once, because a Twine only refers to its pieces, which may be
// temporaries that die with the statement.
Diagnostics::ArgStream& Diagnostics::ArgStream::operator<<(const pelko::Twine& arg) {
  out_->push_back(arg.str());
  return *this;
}

// The returned stream writes into the message just added, so it must be used only while that
// message stays in place.
Diagnostics::ArgStream Diagnostics::addError(SourceRange range, ErrorType type) {
  ErrorContent& error = errors.emplace_back();
  // A copy, so that later changes to the current context do not alter this error.
  error.contextStack = contextStack;
  ErrorContent::Message& message = error.messages.emplace_back();
  message.range = range;
  message.type = type;
  return ArgStream(&message.args);
}

// Copies the text, replacing each $ and digit with that argument: "(Expected = $0) != (Actual =
// $1)" with "2" and "3" gives "(Expected = 2) != (Actual = 3)". Only one digit is read, so "$10"
// is argument 1 followed by a 0. Inserted arguments are not scanned again, so a '$' inside one
// prints as it is.
void formatTemplate(pelko::StringRef text, const std::vector<std::string>& args,
                    pelko::raw_ostream& os) {
  pelko::StringRef rest = text;
  while (!rest.empty()) {
    const size_t dollar = rest.find('$');
    os << rest.take_front(dollar);
    // Without a '$' the rest has just been written whole; a '$' at the very end is dropped.
    if (dollar == pelko::StringRef::npos || dollar + 1 == rest.size()) return;
    const char c = rest[dollar + 1];
    rest = rest.drop_front(dollar + 2);
    // A '$' before anything but a digit is dropped together with that character.
    if (c < '0' || c > '9') continue;
    const auto index = static_cast<size_t>(c - '0');
    if (index < args.size())
      os << args[index];
    else
      os << "<Argument_Not_Provided>";
  }
}

void Diagnostics::printMessage(const ErrorContent::Message& message, pelko::Twine prefix,
                               pelko::raw_ostream& os) const {
  const SourceLocation& start = message.range.start;
  // A line or column of 0 means the position is unknown, so no location is printed.
  if (start.line != 0 && start.column != 0) os << start.line << ':' << start.column << ": ";
  prefix.print(os);
  formatTemplate(messageTemplate(message.type), message.args, os);
}

namespace {

// What comes before message `index` (from 0) of an error of `count` messages: nothing when it is
// the only one, else its number as a candidate.
std::string candidatePrefix(size_t index, size_t count) {
  return count == 1 ? std::string() : "Candidate " + std::to_string(index + 1) + ": ";
}

}  // namespace

void Diagnostics::printErrorContent(const ErrorContent& content, pelko::raw_ostream& os) const {
  for (size_t i = 0; i < content.messages.size(); ++i) {
    if (i != 0) os << '\n';
    printMessage(content.messages[i], candidatePrefix(i, content.messages.size()), os);
  }
}

void Diagnostics::print(pelko::raw_ostream& os) const {
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i != 0) os << '\n';
    printErrorContent(errors[i], os);
  }
}

std::string Diagnostics::toString() const {
  std::string text;
  pelko::raw_string_ostream os(text);
  print(os);
  return text;
}

// The message positions are looked up in `text`, so it must be the same text the errors were
// recorded against.
void Diagnostics::printWithSource(pelko::raw_ostream& os, pelko::StringRef text) const {
  std::string line;
  for (const ErrorContent& error : errors)
    for (size_t i = 0; i < error.messages.size(); ++i) {
      const ErrorContent::Message& message = error.messages[i];
      line.clear();
      pelko::raw_string_ostream lineStream(line);
      // Rendered into a string first, so that the whole message, including arguments that may
      // quote the input, goes through writeEscaped.
      printMessage(message, candidatePrefix(i, error.messages.size()), lineStream);
      pelko::writeEscaped(os, line);
      os << '\n';
      printSourceLine(os, text, message.range.start);
    }
}

void printSourceLine(pelko::raw_ostream& os, pelko::StringRef text, SourceLocation at) {
  if (at.line == 0 || at.column == 0) return;
  for (uint32_t line = 1; line < at.line; ++line) {
    size_t newline = text.find('\n');
    if (newline == pelko::StringRef::npos) return;
    text = text.drop_front(newline + 1);
  }
  // On a last line without a newline, find gives npos and the whole rest is taken.
  pelko::printLineWithCaret(os, text.take_front(text.find('\n')), at.column);
}

}  // namespace tavro::query::matcher::internal

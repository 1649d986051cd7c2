#ifndef TAVRO_SYNTAX_H
#define TAVRO_SYNTAX_H

// The bytes of the IR text format's words and names, for the reader that lexes them and the
// builder that checks the names it is given against the same rules.

#include <array>
#include <cstddef>

#include "pelko/StringRef.h"

namespace tavro::syntax {

// What each byte can be, looked up once per byte: most of a file is names and blanks.
enum ByteClass : unsigned char { kWordStart = 1, kDigit = 2, kBlank = 4 };
constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<size_t>(c)] = kWordStart;
  for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<size_t>(c)] = kWordStart;
  classes['_'] = kWordStart;
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<size_t>(c)] = kDigit;
  classes[' '] = classes['\t'] = classes['\r'] = kBlank;
  return classes;
}();
inline bool hasClass(char c, unsigned char byteClass) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}
inline bool isWordStart(char c) { return hasClass(c, kWordStart); }
inline bool isWordByte(char c) { return hasClass(c, kWordStart | kDigit); }
inline bool isDigit(char c) { return hasClass(c, kDigit); }

// word ::= [A-Za-z_] [A-Za-z0-9_]*
inline bool isWord(pelko::StringRef text) {
  if (text.empty() || !isWordStart(text[0])) return false;
  for (char c : text)
    if (!isWordByte(c)) return false;
  return true;
}

// What follows '%' in a value: a word, or digits.
inline bool isValueName(pelko::StringRef text) {
  if (isWord(text)) return true;
  if (text.empty()) return false;
  for (char c : text)
    if (!isDigit(c)) return false;
  return true;
}

// word ('.' word)*, as operation names and types are.
inline bool isDottedName(pelko::StringRef text) {
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    if (!isWord(
            text.substr(start, dot == pelko::StringRef::npos ? text.size() - start : dot - start)))
      return false;
    if (dot == pelko::StringRef::npos) return true;
    start = dot + 1;
  }
}

}  // namespace tavro::syntax

#endif  // TAVRO_SYNTAX_H

#include "tavro/IRReader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Slicing.h"
#include "Syntax.h"
#include "TreeStorage.h"
#include "pelko/Cores.h"
#include "pelko/MappedFile.h"
#include "pelko/SourceMgr.h"
#include "tavro/Location.h"

namespace tavro {
namespace {

enum class TokenKind {
  EndOfFile,
  Name,     // word ('.' word)*, a word being a letter or '_' and then letters, digits, '_'
  Label,    // '^' word
  Value,    // '%' word or '%' digits
  String,   // "..." with its escapes decoded into `value`
  Integer,  // -?digits, canonical decimal text in `value`
  LeftParen,
  RightParen,
  LeftBrace,
  RightBrace,
  Comma,
  Equals,
  Colon,
  Invalid,  // one byte that starts no token
  Error,    // a malformed string or integer; the lexer has recorded the error
};

struct Token {
  TokenKind kind = TokenKind::EndOfFile;
  size_t offset = 0;
  size_t length = 0;
  unsigned line = 1;
  unsigned column = 1;
  // A string's or integer's value: a view of the text where it reads as it is, else a decoded
  // copy in the tree's arena. The tree keeps a copy of each distinct value.
  pelko::StringRef value;
};

using syntax::hasClass;
using syntax::isDigit;
using syntax::isWordByte;
using syntax::isWordStart;
using syntax::kBlank;

// The place in memory order of the first byte of `word` that is not zero; `word` is not zero.
size_t firstNonZeroByte(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<size_t>(__builtin_clzll(word)) / 8;
#else
  return static_cast<size_t>(__builtin_ctzll(word)) / 8;
#endif
}

// What the reader looks a value's name up by. A name of decimal digits without a leading zero,
// below kMaxNumberedName (what most printers write), is its number with kNumberedName set: no
// other name has that code, so the scopes find it in a table indexed by the number, without
// hashing or comparing bytes. Any other name is a hash of its bytes, kNumberedName clear.
constexpr uint32_t kNumberedName = uint32_t(1) << 31;
constexpr uint32_t kMaxNumberedName = uint32_t(1) << 16;
// The code of `name`, whose digits, when it is all digits, make `number` (wrapped, beyond five).
inline uint32_t nameCode(pelko::StringRef name, bool allDigits, uint32_t number) {
  size_t size = name.size();
  if (allDigits && size <= 5 && (size == 1 || name[0] != '0') && number < kMaxNumberedName)
    return kNumberedName | number;
  return static_cast<uint32_t>(detail::hashBytes(name)) & ~kNumberedName;
}
inline uint32_t nameCode(pelko::StringRef name) {
  uint32_t number = 0;
  size_t i = 0;
  for (; i < name.size() && isDigit(name[i]); ++i)
    number = number * 10 + static_cast<uint32_t>(name[i] - '0');
  return nameCode(name, !name.empty() && i == name.size(), number);
}

// The lines already read, by their text from the first token of an operation or a block head
// on: a later line that reads the same bytes but for the names of its values holds the same
// head (an operation's results, name, attributes, operands, successors and types, or a block's
// label and arguments), with its values in the same places, so it is taken without lexing it
// again. Most lines of a large file repeat one seen before. A line is known by its text with the
// name of each value left out (only its '%' kept); the pass that finds the values measures and
// codes their names too, for the scopes to look them up. Most lines are short and hold no
// string: their ends and values are found sixteen bytes at a time. Both the lines remembered and
// their length are bounded, so a file of distinct or very long lines costs a bounded table and
// a bounded search per line.
class SeenHeads {
 public:
  static constexpr size_t kMaxLine = 128;
  static constexpr size_t kMaxHeads = size_t(1) << 15;
  static constexpr size_t kMaxValues = kMaxLine / 2;  // each is a '%' and a byte at least
  static constexpr size_t kMaxTypes = 8;              // of a head remembered
  static constexpr size_t kMaxSuccessors = 4;         // of a head remembered

  // A line as the table knows it: the pieces of the line between its values' names, and the
  // values.
  struct Key {
    const char* line;
    size_t lineSize;
    const char* textData;  // the line with the names left out: the line itself when it has none
    size_t textSize;
    uint32_t hash;
    size_t numValues;
    uint8_t valueAt[kMaxValues];          // the offset of each value's '%' in the line
    uint8_t valueSize[kMaxValues];        // the length of each value's name
    uint8_t namesBefore[kMaxValues + 1];  // the bytes of the names of the values before each
    uint32_t valueCode[kMaxValues];       // of each value's name (nameCode)
    char written[kMaxLine + 16];          // the text of a line with values

    pelko::StringRef valueName(size_t i) const {
      return pelko::StringRef(line + valueAt[i] + 1, valueSize[i]);
    }
    // The text of the line from the end of value `i - 1`'s name (from the start for the first
    // piece) to the end of value `i`'s '%' (to the end of the line for the last).
    pelko::StringRef piece(size_t i) const {
      size_t from = i == 0 ? 0 : valueAt[i - 1] + 1u + valueSize[i - 1];
      size_t to = i == numValues ? lineSize : valueAt[i] + 1u;
      return pelko::StringRef(line + from, to - from);
    }
    pelko::StringRef text() const { return pelko::StringRef(textData, textSize); }
    // The offset in the line of the byte at `offset` in the key's text, the first `values`
    // values' names lying before it.
    size_t lineOffset(size_t offset, size_t values) const { return offset + namesBefore[values]; }
    // The offset in the key's text of the byte at `offset` in the line, outside a name, and the
    // number of values before it.
    size_t textOffset(size_t offset, size_t& values) const {
      size_t left = 0;
      for (values = 0; values < numValues && valueAt[values] < offset; ++values)
        left += valueSize[values];
      return offset - left;
    }
  };

  struct SeenSuccessor {
    uint8_t labelAt;    // in the key's text
    uint8_t labelSize;  // with its '^'
    uint8_t valuesBefore;
    uint8_t numArguments;
  };

  // What a line holds up to the end of its head: an operation (`info` set) or a block head
  // (`label` set). Offsets are in the key's text.
  struct Head {
    const detail::OperationInfo* info = nullptr;
    pelko::StringRef label;  // interned, without its '^'
    uint8_t length = 0;      // from the first token to the end of the head
    uint8_t nameAt = 0;      // of an operation's name
    uint8_t numResults = 0;  // a block's arguments are as many as its types
    uint8_t numOperands = 0;
    uint8_t numTypes = 0;
    uint8_t numSuccessors = 0;
    const pelko::StringRef* types = nullptr;  // interned
    const SeenSuccessor* successors = nullptr;
    // The number of values from the first token to the end of the head.
    size_t numValues() const {
      size_t values = info ? numResults + numOperands : numTypes;
      for (size_t i = 0; i < numSuccessors; ++i) values += successors[i].numArguments;
      return values;
    }
  };

  // Fills `key` for the line from `from`; false for a line the table cannot know: one that
  // goes on past kMaxLine bytes, or holds a '%' that starts no value.
  bool keyOf(pelko::StringRef text, size_t from, Key& key) const {
    key.line = text.data() + from;
    key.numValues = 0;
    key.namesBefore[0] = 0;
#if defined(__SSE2__)
    if (text.size() - from >= kShortLine + kChunk && keyOfShortLine(key)) return true;
    key.numValues = 0;
#endif
    size_t left = text.size() - from;
    const void* lineEnd = std::memchr(key.line, '\n', std::min(left, kMaxLine));
    if (!lineEnd && left > kMaxLine) return false;
    key.lineSize =
        lineEnd ? static_cast<size_t>(static_cast<const char*>(lineEnd) - key.line) : left;
    key.textSize = key.lineSize;
    return leaveOutValues(key);
  }

  void startLarge() { storage_.startLarge(); }

  // The head remembered for the line of `key`, or null.
  const Head* find(const Key& key) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t slot = key.hash & mask; slots_[slot].taken(); slot = (slot + 1) & mask) {
      const Slot& entry = slots_[slot];
      if (entry.hash == key.hash && entry.textLength == key.textSize &&
          detail::sameBytes(entry.entry->text, key.textData, key.textSize))
        return &entry.entry->head;
    }
    return nullptr;
  }

  // Remembers `head`, read from the line of `key`, which find() does not know yet; its offsets
  // and lengths are in the line, and `successorsAt` holds the offset of each successor's label.
  // A head whose values are not all of the line's first ones is not remembered.
  void add(const Key& key, Head head, pelko::ArrayRef<pelko::StringRef> types,
           pelko::ArrayRef<SeenSuccessor> successors) {
    if (count_ >= kMaxHeads || types.size() > kMaxTypes || successors.size() > kMaxSuccessors)
      return;
    head.numTypes = static_cast<uint8_t>(types.size());
    size_t expected = head.info ? head.numResults + head.numOperands : head.numTypes;
    for (const SeenSuccessor& successor : successors) expected += successor.numArguments;
    size_t values = 0;
    head.length = static_cast<uint8_t>(key.textOffset(head.length, values));
    if (values != expected) return;
    size_t before = 0;
    head.nameAt = static_cast<uint8_t>(key.textOffset(head.nameAt, before));
    head.numSuccessors = static_cast<uint8_t>(successors.size());
    auto* storedSuccessors = static_cast<SeenSuccessor*>(
        storage_.allocate(sizeof(SeenSuccessor) * successors.size(), alignof(SeenSuccessor)));
    for (size_t i = 0; i < successors.size(); ++i) {
      storedSuccessors[i] = successors[i];
      storedSuccessors[i].labelAt =
          static_cast<uint8_t>(key.textOffset(successors[i].labelAt, before));
      storedSuccessors[i].valuesBefore = static_cast<uint8_t>(before);
    }
    head.successors = storedSuccessors;
    auto* storedTypes = static_cast<pelko::StringRef*>(
        storage_.allocate(sizeof(pelko::StringRef) * types.size(), alignof(pelko::StringRef)));
    for (size_t i = 0; i < types.size(); ++i) storedTypes[i] = types[i];
    head.types = storedTypes;
    detail::makeRoom(slots_, count_);
    size_t mask = slots_.size() - 1;
    size_t slot = key.hash & mask;
    while (slots_[slot].taken()) slot = (slot + 1) & mask;
    slots_[slot] = Slot{storeEntry(key, head), key.hash, static_cast<uint8_t>(key.textSize)};
    ++count_;
  }

 private:
  // Finds the values of the line of `key`, whose size is known, byte by byte: a '%' in a string
  // or a comment starts no value. Strings and comments are kept as they are, so that two lines
  // of one key differ in the names of their values alone.
  static bool leaveOutValues(Key& key) {
    const char* at = key.line;
    const char* end = at + key.lineSize;
    while (at != end) {
      char c = *at++;
      if (c == '%') {
        if (!addValue(key, at - 1, end)) return false;
        at += key.valueSize[key.numValues - 1];
      } else if (c == '"') {
        at = stringEnd(at, end);
      } else if (c == '#') {
        break;  // a comment, to the end of the line
      }
    }
    finishKey(key);
    return true;
  }

  // Sets the key's text, the line's pieces side by side when it has values, and its hash.
  static void finishKey(Key& key) {
    if (key.numValues == 0) return hashText(key, key.line);
    char* out = key.written;
    for (size_t i = 0; i <= key.numValues; ++i) {
      pelko::StringRef piece = key.piece(i);
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
    hashText(key, key.written);
  }

  // Lines of one key share its text, and so its hash, whichever way the key was found.
  static void hashText(Key& key, const char* text) {
    key.textData = text;
    uint64_t hash = detail::hashBytes(key.text());
    key.hash = static_cast<uint32_t>(hash ^ hash >> 32);
  }

#if defined(__SSE2__)
  static constexpr size_t kChunk = 16;
  static constexpr size_t kShortLine = 64;

  // As keyOf, for a line of fewer than kShortLine bytes without a string or a comment (most
  // lines), with kShortLine + kChunk bytes of text from its start: its end and its '%'s are found
  // sixteen bytes at a time, and each name's digits eight at a time. False, with the key's values
  // to be found again, for any other line. (Where SSE2 is, bytes are in little-endian order, as
  // the word tricks below take them.)
  static bool keyOfShortLine(Key& key) {
    uint64_t percents = 0;
    size_t size = kShortLine;
    size_t at = 0;
    for (; at < kShortLine; at += kChunk) {
      __m128i bytes = loadChunk(key.line + at);
      percents |= uint64_t(bitsOf(bytes, '%')) << at;
      if (uint32_t newline = bitsOf(bytes, '\n')) {
        size = at + static_cast<size_t>(__builtin_ctz(newline));
        break;
      }
    }
    if (size == kShortLine) return false;
    uint64_t inLine = (uint64_t(1) << size) - 1;
    key.lineSize = size;
    key.textSize = size;
    if (!(percents & inLine)) return hashText(key, key.line), true;
    for (size_t chunk = 0; chunk <= at; chunk += kChunk) {
      __m128i bytes = loadChunk(key.line + chunk);
      if ((uint64_t(bitsOf(bytes, '"') | bitsOf(bytes, '#')) << chunk) & inLine) return false;
    }
    // The pieces between the names are copied as each value is found.
    char* out = key.written;
    const char* pieceStart = key.line;
    for (uint64_t left = percents & inLine; left; left &= left - 1) {
      const char* mark = key.line + __builtin_ctzll(left);
      const char* name = mark + 1;
      size_t digits = digitCount(detail::load<uint64_t>(name));
      pelko::StringRef written(name, digits);
      uint32_t code;
      if (digits == 0 || digits == 8) {
        if (!measureName(name, key.line + size, written, code)) return false;
      } else {
        code = digitsCode(written);
      }
      noteValue(key, static_cast<size_t>(mark - key.line), written, code);
      out = copyPiece(out, pieceStart, name);
      pieceStart = written.end();
    }
    copyPiece(out, pieceStart, key.line + size);
    hashText(key, key.written);
    return true;
  }

  static __m128i loadChunk(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static uint32_t bitsOf(__m128i bytes, char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
  }

  // The number of decimal digits in a row at the start of `word`, in memory order, up to eight.
  static size_t digitCount(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // The high bit of a byte is set where it is at least '0' and not past '9', each byte apart.
    uint64_t digits =
        ((word | kHigh) - kOnes * '0') & ~((word | kHigh) - kOnes * ('9' + 1)) & ~word & kHigh;
    uint64_t others = ~digits & kHigh;
    return others ? static_cast<size_t>(__builtin_ctzll(others)) / 8 : 8;
  }

  // The nameCode of `name`, from one to seven digits.
  static uint32_t digitsCode(pelko::StringRef name) {
    size_t count = name.size();
    if (count > 5 || (count > 1 && name[0] == '0')) return nameCode(name);
    uint32_t number = 0;
    for (char c : name) number = number * 10 + static_cast<uint32_t>(c - '0');
    return number < kMaxNumberedName ? kNumberedName | number : nameCode(name);
  }

  // Copies the text from `from` to `to` to `out`, sixteen bytes at a time: each copy may read
  // and write past it, within the kChunk bytes beyond the line that keyOfShortLine asks for and
  // that `written` has room for. Returns the end of the copy.
  static char* copyPiece(char* out, const char* from, const char* to) {
    auto size = static_cast<size_t>(to - from);
    for (size_t at = 0; at < size; at += kChunk)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), loadChunk(from + at));
    return out + size;
  }
#endif

  // Past the string whose contents start at `at`: its closing quote, or the line's end. An
  // escape passes over the byte after its backslash.
  static const char* stringEnd(const char* at, const char* end) {
    while (at != end && *at != '"') {
      if (*at == '\\' && end - at >= 2) ++at;
      ++at;
    }
    return at != end ? at + 1 : at;
  }

  // Notes the value whose '%' is at `at`, its name measured and coded; false where the '%'
  // starts no value.
  static bool addValue(Key& key, const char* at, const char* end) {
    pelko::StringRef name;
    uint32_t code;
    if (!measureName(at + 1, end, name, code)) return false;
    noteValue(key, static_cast<size_t>(at - key.line), name, code);
    return true;
  }

  // The name of the value from `at` on, a word or digits, and its nameCode; false for none.
  static bool measureName(const char* at, const char* end, pelko::StringRef& name, uint32_t& code) {
    const char* nameEnd = at;
    uint32_t number = 0;
    bool word = nameEnd != end && syntax::isWordStart(*nameEnd);
    if (word) {
      while (nameEnd != end && syntax::isWordByte(*nameEnd)) ++nameEnd;
    } else {
      for (; nameEnd != end && syntax::isDigit(*nameEnd); ++nameEnd)
        number = number * 10 + static_cast<uint32_t>(*nameEnd - '0');
    }
    if (nameEnd == at) return false;
    name = pelko::StringRef(at, static_cast<size_t>(nameEnd - at));
    code = nameCode(name, !word, number);
    return true;
  }

  static void noteValue(Key& key, size_t at, pelko::StringRef name, uint32_t code) {
    size_t i = key.numValues++;
    key.valueAt[i] = static_cast<uint8_t>(at);
    key.valueSize[i] = static_cast<uint8_t>(name.size());
    key.valueCode[i] = code;
    key.namesBefore[i + 1] = static_cast<uint8_t>(key.namesBefore[i] + name.size());
    key.textSize -= name.size();
  }

  // A head and the text of its key, side by side, so that a line found costs one more cache
  // line or two beside its slot.
  struct Entry {
    Head head;
    char text[1];  // textLength bytes
  };

  const Entry* storeEntry(const Key& key, const Head& head) {
    auto* entry = static_cast<Entry*>(
        storage_.allocate(offsetof(Entry, text) + key.textSize, alignof(Entry)));
    entry->head = head;
    std::memcpy(entry->text, key.textData, key.textSize);
    return entry;
  }

  // Small, so that probing past other lines touches few cache lines: the lengths are at most
  // kMaxLine.
  struct Slot {
    const Entry* entry = nullptr;
    uint32_t hash = 0;
    uint8_t textLength = 0;
    bool taken() const { return entry != nullptr; }
  };
  static_assert(SeenHeads::kMaxLine <= 255, "a line's length must fit a slot");
  std::vector<Slot> slots_;
  size_t count_ = 0;
  detail::Arena storage_;  // the entries, and their types and successors
};

// The values visible where the reader stands, by name: those defined so far in the regions
// being read. Each region read is a scope: when it closes, the values defined in it go, in the
// reverse of the order they came in, which lets a slot simply be emptied. No name is ever here
// twice, since a second definition of a visible name is refused.
class VisibleValues {
 public:
  struct Definition {
    const char* name;
    uint32_t size;
    uint32_t code;        // nameCode
    size_t offset;        // of the defining token, for the message of a second one
    tavro::Value* value;  // null until the value is made
  };

  // The definition of `name`, whose nameCode is `code`, or null.
  const Definition* find(pelko::StringRef name, uint32_t code) const {
    if (code & kNumberedName) {
      uint32_t number = code & ~kNumberedName;
      if (number >= numbered_.size() || !numbered_[number]) return nullptr;
      return &definitions_[numbered_[number] - 1];
    }
    for (size_t slot = code & mask_; slots_[slot].taken(); slot = (slot + 1) & mask_) {
      if (slots_[slot].code != code) continue;
      const Definition& entry = definitions_[slots_[slot].index - 1];
      if (entry.size == name.size() && detail::sameBytes(entry.name, name.data(), name.size()))
        return &entry;
    }
    return nullptr;
  }

  // Adds `name`, which find() does not know, not yet with its value.
  void add(pelko::StringRef name, uint32_t code, size_t offset) {
    definitions_.push_back(
        Definition{name.data(), static_cast<uint32_t>(name.size()), code, offset, nullptr});
    if (code & kNumberedName) {
      uint32_t number = code & ~kNumberedName;
      if (number >= numbered_.size())
        numbered_.resize(
            std::min<size_t>(kMaxNumberedName, std::max<size_t>(number + 1, 2 * numbered_.size())));
      numbered_[number] = static_cast<uint32_t>(definitions_.size());
      return;
    }
    if (definitions_.size() * 2 > mask_) {
      grow();
    } else {
      place(definitions_.size() - 1);
    }
  }

  size_t size() const { return definitions_.size(); }
  // Gives the values to the definitions from `first` on, in order.
  void setValues(size_t first, tavro::ValueList values) {
    for (size_t i = 0; i < values.size(); ++i) definitions_[first + i].value = values[i];
  }
  // Forgets the definitions from `first` on, the newest first.
  void closeScope(size_t first) {
    for (size_t index = definitions_.size(); index > first; --index) {
      uint32_t code = definitions_[index - 1].code;
      if (code & kNumberedName) {
        numbered_[code & ~kNumberedName] = 0;
        continue;
      }
      size_t slot = code & mask_;
      while (slots_[slot].index != index) slot = (slot + 1) & mask_;
      slots_[slot] = Slot();
    }
    definitions_.resize(first);
  }

 private:
  struct Slot {
    uint32_t code = 0;
    uint32_t index = 0;  // of the definition, from 1; 0 for a free slot
    bool taken() const { return index != 0; }
  };
  void place(size_t index) {
    size_t slot = definitions_[index].code & mask_;
    while (slots_[slot].taken()) slot = (slot + 1) & mask_;
    slots_[slot] = Slot{definitions_[index].code, static_cast<uint32_t>(index + 1)};
  }
  // Doubles the slots and puts the definitions back in the order they came, which keeps
  // emptying the newest one's slot right.
  void grow() {
    slots_.assign(2 * (mask_ + 1), Slot());
    mask_ = slots_.size() - 1;
    for (size_t i = 0; i < definitions_.size(); ++i)
      if (!(definitions_[i].code & kNumberedName)) place(i);
  }

  std::vector<Definition> definitions_;
  std::vector<Slot> slots_ = std::vector<Slot>(64);  // of the names not numbered
  size_t mask_ = 63;  // slots_.size() - 1, at least twice the definitions
  // By number, the definition (from 1; 0 for none) of each numbered name visible: as long as the
  // largest number seen, below kMaxNumberedName.
  std::vector<uint32_t> numbered_;
};

// Where the lexer stands, to go back to a token once read past.
struct LexerState {
  Token token;
  size_t pos;
  size_t previousEnd;
  bool tokenPending;
  unsigned line;
  size_t lineStart;
};

// A piece of a large text, from the start of a line that begins an operation of the root's
// region up to the next piece's, read into a storage of its own apart from the rest; its lines
// are counted from 1 until it is joined.
struct Slice {
  size_t begin;
  size_t end;
  std::unique_ptr<detail::TreeStorage> storage;
  std::vector<tavro::Operation*> ops;  // its top-level operations, in no block yet
  unsigned lineBreaks = 0;
  bool read = false;  // read whole, with nothing left that only the rest of the text settles
  LexerState close;   // of the last slice: at the '}' that closes the root's region
};

class IRParser;

// The slices of one text read on several threads while the calling thread reads the text
// before the first of them, which it then joins in place (IRParser::joinSlices). Where that
// cannot be done, the calling thread reads on through the slices itself and these go unused,
// so every tree and every error is that of reading the text in one pass.
class SliceReading {
 public:
  SliceReading(pelko::StringRef text, pelko::StringRef filename, const pelko::MappedFile* mapping,
               pelko::ArrayRef<detail::Cut> cuts, unsigned threads);
  ~SliceReading() { stop(); }
  SliceReading(const SliceReading&) = delete;
  SliceReading& operator=(const SliceReading&) = delete;

  // Where the first slice's first token is: the calling thread joins the slices there.
  size_t joinsAt() const { return joinsAt_; }
  // How many slices were joined into the tree.
  size_t joined() const { return joined_; }
  // Reads the slices no helper has taken, waits for the helpers, and says whether every slice
  // read.
  bool finish();
  // Tells the helpers to stop and waits for them.
  void stop();
  // Puts every slice's operations at the end of `ops`, their parent `block` of `tree`, with
  // lines counted on from `lineDelta`, and returns the lexer's state at the region's close.
  LexerState join(detail::TreeStorage& tree, tavro::Block& block, unsigned lineDelta,
                  std::vector<tavro::Operation*>& ops);

 private:
  void readSlices();
  void readSlice(size_t index);

  pelko::StringRef text_;
  pelko::StringRef filename_;
  const pelko::MappedFile* mapping_;
  unsigned threads_;
  size_t joinsAt_;
  size_t joined_ = 0;
  std::vector<Slice> slices_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stopped_{false};
  std::function<void()> readAll_ = [this] { readSlices(); };
  detail::Helpers helpers_;
};

// Reads one operation tree in one pass over the text, building it in place: each operation is
// made once its name and attributes are read, each block's operations are collected on one
// shared stack and stored at their exact number, and no token allocates. Shaped like a small
// recursive-descent compiler front end: the lexer holds one token of look-ahead and the current
// line, each grammar production has one function, and the first error stops everything and is
// kept with the position of the token where it was found.
class IRParser {
 public:
  // `mapping`, when the text is a mapped file's, gets back the pages read past as reading goes.
  // A parser of a slice starts at `begin`, the start of a line, which it counts as line 1.
  IRParser(pelko::StringRef text, pelko::StringRef filename, IRError& error,
           const pelko::MappedFile* mapping = nullptr, size_t begin = 0,
           SliceReading* slicing = nullptr)
      : text_(text),
        file_(tavro::FileLineColLoc::get(filename, 0, 0)),
        storage_(std::make_unique<detail::TreeStorage>()),
        tree_(*storage_),
        error_(error),
        mapping_(mapping),
        nextPagesDropped_(mapping ? begin + kDropPagesEvery : SIZE_MAX),
        pagesFrom_(begin),
        slicing_(slicing),
        joinAt_(slicing ? slicing->joinsAt() : SIZE_MAX),
        pos_(begin),
        lineStart_(begin) {
    next();
  }

  std::unique_ptr<tavro::Operation> parseFile() {
    if (token_.kind != TokenKind::Name && token_.kind != TokenKind::Value) {
      fail(token_, "expected an operation name");
      return nullptr;
    }
    if (!parseOperation(nullptr, 0)) return nullptr;
    // The top-level operation has no region whose blocks its successors could name.
    labelledBlocks_.clear();
    if (!pendingSuccessors_.empty() && !resolveSuccessor(pendingSuccessors_.front()))
      return nullptr;
    if (token_.kind != TokenKind::EndOfFile) {
      fail(token_, "expected the end of the file after the top-level operation");
      return nullptr;
    }
    return std::move(root_);
  }

  // Reads the operations of `slice` of the root's region, each at the nesting of the root's
  // children, up to the end of the text (the next slice's start) or, for the last slice, to the
  // '}' that closes the region. True only where the slice settles alone, as in the whole text:
  // no error, no label or result at its top level (the region's other blocks and the values
  // later operations see), until `stop` is set.
  bool parseSlice(Slice& slice, bool last, const std::atomic<bool>& stop) {
    // A slice is megabytes of text: its tree and its lines fill megabytes.
    tree_.getArena().startLarge();
    heads_.startLarge();
    while (token_.kind == TokenKind::Name) {
      if (stop.load(std::memory_order_relaxed)) return false;
      tavro::Operation* op = parseOperation(nullptr, 1);
      if (!op) return false;
      slice.ops.push_back(op);
    }
    TokenKind end = last ? TokenKind::RightBrace : TokenKind::EndOfFile;
    if (token_.kind != end || failed_ || visible_.size() != 0 || !pendingSuccessors_.empty())
      return false;
    slice.lineBreaks = line_ - 1;
    slice.close = saveLexer();
    slice.storage = std::move(storage_);
    return true;
  }

 private:
  // --- Lexer -------------------------------------------------------------------------------

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  unsigned columnOf(size_t offset) const { return static_cast<unsigned>(offset - lineStart_ + 1); }

  // Works on locals and stores the position once: stores into the members inside the loop
  // would be repeated at every byte, since a byte read may alias them.
  void skipBlanksAndComments() {
    const char* begin = text_.data();
    const char* at = begin + pos_;
    const char* end = begin + text_.size();
    unsigned line = line_;
    const char* lineStart = begin + lineStart_;
    while (at != end) {
      char c = *at;
      if (c == ' ') {
        at = skipSpaces(at, end);
      } else if (hasClass(c, kBlank)) {
        ++at;
      } else if (c == '\n') {
        ++at;
        ++line;
        lineStart = at;
      } else if (c == '#') {
        const void* lineEnd = std::memchr(at, '\n', static_cast<size_t>(end - at));
        at = lineEnd ? static_cast<const char*>(lineEnd) : end;
      } else {
        break;
      }
    }
    pos_ = static_cast<size_t>(at - begin);
    line_ = line;
    lineStart_ = static_cast<size_t>(lineStart - begin);
  }

  // The first byte from `at` on that is not a space. Runs of spaces, indentation mostly, are
  // read eight bytes at a time, where a short run costs no more than a long one.
  static const char* skipSpaces(const char* at, const char* end) {
    constexpr uint64_t kEightSpaces = 0x2020202020202020ULL;
    for (; end - at >= 8; at += 8) {
      uint64_t word;
      std::memcpy(&word, at, 8);
      if (uint64_t others = word ^ kEightSpaces) return at + firstNonZeroByte(others);
    }
    while (at != end && *at == ' ') ++at;
    return at;
  }

  void next() {
    measureToken();
    previousEnd_ = token_.offset + token_.length;
    skipBlanksAndComments();
    // Reset in place: the value keeps its storage from token to token.
    token_.kind = TokenKind::EndOfFile;
    token_.length = 0;
    token_.value = pelko::StringRef();
    token_.offset = pos_;
    token_.line = line_;
    token_.column = columnOf(pos_);
    if (atEnd()) return;
    char c = text_[pos_];
    switch (c) {
      case '(':
        return single(TokenKind::LeftParen);
      case ')':
        return single(TokenKind::RightParen);
      case '{':
        return single(TokenKind::LeftBrace);
      case '}':
        return single(TokenKind::RightBrace);
      case ',':
        return single(TokenKind::Comma);
      case '=':
        return single(TokenKind::Equals);
      case ':':
        return single(TokenKind::Colon);
      case '"':
        return lexString();
      case '^':
        if (isWordStart(peek(1))) {
          ++pos_;
          skipWord();
          return finish(TokenKind::Label);
        }
        return single(TokenKind::Invalid);
      case '%':
        if (isWordStart(peek(1)) || isDigit(peek(1))) {
          token_.kind = TokenKind::Value;
          tokenPending_ = true;
          return;
        }
        return single(TokenKind::Invalid);
      default:
        break;
    }
    if (isWordStart(c)) {
      token_.kind = TokenKind::Name;
      tokenPending_ = true;
      return;
    }
    if (isDigit(c) || (c == '-' && isDigit(peek(1)))) return lexInteger();
    single(TokenKind::Invalid);
  }

  void single(TokenKind kind) {
    ++pos_;
    finish(kind);
  }
  void finish(TokenKind kind) {
    token_.kind = kind;
    token_.length = pos_ - token_.offset;
  }

  void skipWord() {
    const char* at = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    while (at != end && isWordByte(*at)) ++at;
    pos_ = static_cast<size_t>(at - text_.data());
  }

  void skipDigits() {
    const char* at = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    while (at != end && isDigit(*at)) ++at;
    pos_ = static_cast<size_t>(at - text_.data());
  }

  // A name or value is measured only once its end is needed: the first name or value of a line
  // read before is passed over with the rest of the line's head, unread. Until then the
  // position stays at the token's first byte.
  void measureToken() {
    if (!tokenPending_) return;
    tokenPending_ = false;
    if (token_.kind == TokenKind::Name) return lexName();
    ++pos_;  // the '%'
    if (isWordStart(text_[pos_])) {
      skipWord();
    } else {
      skipDigits();
    }
    finish(TokenKind::Value);
  }

  void lexName() {
    const char* at = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    while (at != end) {
      if (isWordByte(*at)) {
        ++at;
      } else if (*at == '.' && end - at >= 2 && isWordStart(at[1])) {
        // A dot continues the name only when a word follows it, so "a." is the name "a" and a
        // stray '.'.
        at += 2;
      } else {
        break;
      }
    }
    pos_ = static_cast<size_t>(at - text_.data());
    finish(TokenKind::Name);
  }

  void lexInteger() {
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    // The magnitude of the most negative value is one more than that of the most positive.
    uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    // Below this, one more digit cannot pass the limit, which spares the check its division.
    constexpr uint64_t kSafe = 100000000000000000ULL;
    uint64_t magnitude = 0;
    bool tooLarge = false;
    const char* at = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    for (; at != end && isDigit(*at); ++at) {
      auto digit = static_cast<uint64_t>(*at - '0');
      if (magnitude >= kSafe && magnitude > (limit - digit) / 10) tooLarge = true;
      if (!tooLarge) magnitude = magnitude * 10 + digit;
    }
    pos_ = static_cast<size_t>(at - text_.data());
    if (tooLarge) {
      lexError(token_, "expected an integer from -9223372036854775808 to 9223372036854775807");
      return;
    }
    pelko::StringRef written = text_.substr(token_.offset, pos_ - token_.offset);
    bool canonical = written.size() == 1 || (written[negative ? 1 : 0] != '0');
    if (canonical) {
      token_.value = written;
    } else {
      std::string value = (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude);
      token_.value = tree_.getArena().copy(value);
    }
    finish(TokenKind::Integer);
  }

  void lexString() {
    Token open = token_;
    ++pos_;
    size_t contentStart = pos_;
    bool escaped = false;
    while (true) {
      pos_ = plainStringEnd(pos_);
      if (atEnd() || text_[pos_] == '\n') {
        lexError(open, "expected '\"' to close the string before the end of the line");
        return;
      }
      if (text_[pos_] == '"') break;
      char after = peek(1);
      if (after != '"' && after != '\\' && after != 'n' && after != 't') {
        Token backslash = open;
        backslash.offset = pos_;
        backslash.column = columnOf(pos_);
        lexError(backslash, "expected '\"', '\\', 'n' or 't' after '\\' in a string");
        return;
      }
      escaped = true;
      pos_ += 2;
    }
    pelko::StringRef written = text_.substr(contentStart, pos_ - contentStart);
    token_.value = escaped ? decode(written) : written;
    ++pos_;
    finish(TokenKind::String);
  }

  // The offset of the first byte from `from` on that ends a string's plain run: a quote, a
  // backslash, a line end, or the end of the text.
  size_t plainStringEnd(size_t from) const {
    const char* begin = text_.data();
    const char* at = begin + from;
    const char* end = begin + text_.size();
    while (at != end && *at != '"' && *at != '\\' && *at != '\n') ++at;
    return static_cast<size_t>(at - begin);
  }

  // The value of a string's checked contents with its escapes replaced, in the tree's arena.
  pelko::StringRef decode(pelko::StringRef written) {
    char* out = static_cast<char*>(tree_.getArena().allocate(written.size(), 1));
    size_t length = 0;
    for (size_t i = 0; i < written.size(); ++i) {
      char c = written[i];
      if (c == '\\') {
        char after = written[++i];
        c = after == 'n' ? '\n' : after == 't' ? '\t' : after;
      }
      out[length++] = c;
    }
    return pelko::StringRef(out, length);
  }

  void lexError(const Token& at, const char* message) {
    setError(at, message);
    token_.kind = TokenKind::Error;
    // Nothing is read after an error; stopping here also keeps a later look-ahead from moving.
    pos_ = text_.size();
  }

  LexerState saveLexer() const {
    return LexerState{token_, pos_, previousEnd_, tokenPending_, line_, lineStart_};
  }
  void restoreLexer(const LexerState& state) {
    token_ = state.token;
    pos_ = state.pos;
    previousEnd_ = state.previousEnd;
    tokenPending_ = state.tokenPending;
    line_ = state.line;
    lineStart_ = state.lineStart;
  }

  // --- Errors ------------------------------------------------------------------------------

  // A short description of what was found, for "expected X, found Y". Names are cut so that a
  // huge one does not make a huge message.
  std::string describe(const Token& token) const {
    pelko::StringRef spelling = text_.substr(token.offset, token.length);
    auto quoted = [&](const char* what) {
      constexpr size_t kShown = 40;
      std::string shown = spelling.take_front(kShown).str();
      if (spelling.size() > kShown) shown += "...";
      return std::string(what) + " '" + shown + "'";
    };
    switch (token.kind) {
      case TokenKind::EndOfFile:
        return "end of file";
      case TokenKind::Name:
        return quoted("name");
      case TokenKind::Label:
        return quoted("block label");
      case TokenKind::Value:
        return quoted("value");
      case TokenKind::String:
        return "a string";
      case TokenKind::Integer:
        return "an integer";
      case TokenKind::Invalid: {
        auto byte = static_cast<unsigned char>(spelling[0]);
        if (byte > 0x20 && byte < 0x7f) return quoted("character");
        static const char hex[] = "0123456789abcdef";
        return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 0xf];
      }
      case TokenKind::Error:
        return "an error";
      default:
        return "'" + spelling.str() + "'";
    }
  }

  void setError(const Token& at, std::string message) {
    if (failed_) return;
    failed_ = true;
    error_.offset = at.offset;
    error_.line = at.line;
    error_.column = at.column;
    error_.message = std::move(message);
  }

  // Records "<expectation>, found <token>" unless the lexer already recorded its own error.
  bool fail(const Token& at, const std::string& expectation) {
    measureToken();  // `at` may be the look-ahead, whose spelling the message shows
    if (at.kind != TokenKind::Error) setError(at, expectation + ", found " + describe(at));
    return false;
  }

  // --- Grammar -----------------------------------------------------------------------------

  // A successor of the regions being read, waiting for the block its label names.
  struct PendingSuccessor {
    tavro::Operation* op;
    unsigned index;
    Token label;
  };

  // operation := (value (',' value)* '=')? name items? (':' type (',' type)*)? region*, with
  // its first token the look-ahead. Makes the operation in `block`, or the root when there is
  // none. Its results are visible from the end of its head on: in its regions and after it.
  tavro::Operation* parseOperation(tavro::Block* block, unsigned depth) {
    if (depth > kMaxIRNesting) {
      fail(token_,
           "expected operations nested at most " + std::to_string(kMaxIRNesting) + " levels deep");
      return nullptr;
    }
    size_t firstResult = visible_.size();
    clearHead();
    const detail::OperationInfo* info = takeSeenOperation();
    if (!info) info = parseOperationHead();
    if (!info) return nullptr;
    detail::OperationParts parts = takeParts();
    tavro::Operation* op;
    if (block) {
      op = tree_.createOperation(info, headLoc_, *block, parts);
    } else if (depth > 0) {  // a slice's operation, whose block the join gives it
      op = tree_.createUnplacedOperation(info, headLoc_, parts);
    } else {
      root_ = detail::TreeStorage::createRoot(std::move(storage_), info, headLoc_, parts);
      op = root_.get();
    }
    visible_.setValues(firstResult, op->getResults());
    if (pos_ >= nextPagesDropped_) dropPagesReadPast();
    for (size_t i = 0; i < successorLabels_.size(); ++i)
      pendingSuccessors_.push_back(
          PendingSuccessor{op, static_cast<unsigned>(i), successorLabels_[i]});
    while (token_.kind == TokenKind::LeftBrace)
      if (!parseRegion(*op, depth)) return nullptr;
    return op;
  }

  // A mapped text's pages count in the process's resident memory, as the tree does: those well
  // behind the reader go back to the system's cache of the file, so that a large file does not
  // hold both at once. What still refers back to them (a value defined far above, a message)
  // reads them from the file again.
  void dropPagesReadPast() {
    mapping_->dropPagesBetween(pagesFrom_, pos_ - kKeptBehind);
    nextPagesDropped_ = pos_ + kDropPagesEvery;
  }
  static constexpr size_t kDropPagesEvery = size_t(1) << 20;
  static constexpr size_t kKeptBehind = size_t(256) << 10;

  void clearHead() {
    resultNames_.clear();
    operands_.clear();
    successorArgs_.clear();
    successorRanges_.clear();
    successorLabels_.clear();
    types_.clear();
    headTypes_ = {};
  }

  // The shared info of the operation whose first token is the look-ahead, its results defined,
  // its operands, successors and types gathered, read token by token; null after an error. A
  // head that lies within its line is remembered for the lines that repeat it.
  const detail::OperationInfo* parseOperationHead() {
    size_t start = token_.offset;
    if (token_.kind == TokenKind::Value && !parseResults()) return nullptr;
    if (token_.kind != TokenKind::Name) return fail(token_, "expected an operation name"), nullptr;
    headLoc_ = tavro::FileLineColLoc::get(file_, token_.line, token_.column);
    size_t nameAt = token_.offset - start;
    measureToken();
    pelko::StringRef name = tree_.intern(text_.substr(token_.offset, token_.length));
    next();
    attrs_.clear();
    if (token_.kind == TokenKind::LeftParen && !parseItems()) return nullptr;
    if (token_.kind == TokenKind::Colon && !parseTypes()) return nullptr;
    headTypes_ = types_;
    const detail::OperationInfo* info = tree_.internInfo(name, attrs_);
    if (lineKnown_ && previousEnd_ - start <= key_.lineSize) {
      SeenHeads::Head head;
      head.info = info;
      head.length = static_cast<uint8_t>(previousEnd_ - start);
      head.nameAt = static_cast<uint8_t>(nameAt);
      head.numResults = static_cast<uint8_t>(resultNames_.size());
      head.numOperands = static_cast<uint8_t>(operands_.size());
      seenSuccessors_.clear();
      for (size_t i = 0; i < successorLabels_.size(); ++i)
        seenSuccessors_.push_back(
            SeenHeads::SeenSuccessor{static_cast<uint8_t>(successorLabels_[i].offset - start),
                                     static_cast<uint8_t>(successorLabels_[i].length), 0,
                                     static_cast<uint8_t>(successorRanges_[i].second)});
      heads_.add(key_, head, types_, seenSuccessors_);
    }
    return info;
  }

  // results := value (',' value)* '=', into resultNames_, each name then known as defined.
  bool parseResults() {
    while (true) {
      if (token_.kind != TokenKind::Value) return fail(token_, "expected a value");
      if (resultNames_.size() >= kMaxIRValues)
        return setError(token_, "expected at most " + std::to_string(kMaxIRValues) +
                                    " results on one operation"),
               false;
      CodedName name;
      if (!defineName(name)) return false;
      resultNames_.push_back(name);
      // Most results are written "%x = name": the '=' is passed over without a token.
      if (text_.size() - pos_ > 3 && text_[pos_] == ' ' && text_[pos_ + 1] == '=' &&
          text_[pos_ + 2] == ' ' && isWordStart(text_[pos_ + 3])) {
        pos_ += 3;
        next();
        return true;
      }
      next();
      if (token_.kind == TokenKind::Equals) {
        next();
        return true;
      }
      if (token_.kind != TokenKind::Comma)
        return fail(token_, "expected ',' or '=' after the result");
      next();
    }
  }

  // A value's name as written, without its '%', and its nameCode for the scopes.
  struct CodedName {
    pelko::StringRef name;
    uint32_t code;
  };

  // The name of the value token that the look-ahead is, without its '%'; false past the bound.
  bool valueName(pelko::StringRef& name) {
    measureToken();
    name = text_.substr(token_.offset + 1, token_.length - 1);
    if (name.size() <= kMaxIRNameSize) return true;
    setError(token_,
             "expected a value name of at most " + std::to_string(kMaxIRNameSize) + " bytes");
    return false;
  }

  // Takes the value token that the look-ahead is as a new definition: refused where a value of
  // that name is visible, or is being defined by the same head.
  bool defineName(CodedName& defined) {
    pelko::StringRef name;
    if (!valueName(name)) return false;
    uint32_t code = nameCode(name);
    if (const VisibleValues::Definition* earlier = visible_.find(name, code)) {
      std::pair<unsigned, unsigned> at = lineAndColumn(earlier->offset);
      setError(token_, "expected a value name not in use, found '%" + name.str() +
                           "', defined at line " + std::to_string(at.first) + ", column " +
                           std::to_string(at.second));
      return false;
    }
    visible_.add(name, code, token_.offset);
    defined = CodedName{name, code};
    return true;
  }

  // The value that the value token of the look-ahead names, or null after an error.
  tavro::Value* useValue() {
    pelko::StringRef name;
    if (!valueName(name)) return nullptr;
    const VisibleValues::Definition* definition = visible_.find(name, nameCode(name));
    if (!definition || !definition->value) {
      fail(token_, "expected a value defined earlier in this region or an enclosing one");
      return nullptr;
    }
    return definition->value;
  }

  // The line and column of the byte at `offset`, counted again from the start: only a message
  // needs it.
  std::pair<unsigned, unsigned> lineAndColumn(size_t offset) const {
    unsigned line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i)
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    return {line, static_cast<unsigned>(offset - lineStart + 1)};
  }

  // The tree's record of a value's name and (interned) type. Most values of a file are named
  // and typed as one before them (functions all number their values from %0), so the two
  // records made last for a code and type are tried first, without interning either again: a
  // numbered name is known by its code alone, without reading the record or comparing bytes.
  const detail::ValueName* internValueName(CodedName name, pelko::StringRef type) {
    uint32_t number = name.code & ~kNumberedName;
    if ((name.code & kNumberedName) &&
        (number < numberedNames_.size() || growNumberedNames(number))) {
      std::array<NumberedName, 4>& ways = numberedNames_[number];
      for (const NumberedName& way : ways)
        if (way.type == type.data() && way.record) return way.record;
      std::copy_backward(ways.begin(), ways.end() - 1, ways.end());
      ways[0] = NumberedName{tree_.internValueName(tree_.intern(name.name), type), type.data()};
      return ways[0].record;
    }
    size_t set = detail::mix(name.code, reinterpret_cast<uintptr_t>(type.data())) &
                 (recentNames_.size() - 1);
    std::array<RecentName, 2>& recent = recentNames_[set];
    for (const RecentName& way : recent)
      if (way.record && way.code == name.code && way.type == type.data() &&
          ((name.code & kNumberedName) ||
           (way.record->name.size() == name.name.size() &&
            detail::sameBytes(way.record->name.data(), name.name.data(), name.name.size()))))
        return way.record;
    recent[1] = recent[0];
    recent[0] =
        RecentName{tree_.internValueName(tree_.intern(name.name), type), type.data(), name.code};
    return recent[0].record;
  }

  // The parts of the operation just read, as the tree takes them: names and types of its
  // results interned, its successors' arguments in place.
  detail::OperationParts takeParts() {
    resultValueNames_.clear();
    for (size_t i = 0; i < resultNames_.size(); ++i)
      resultValueNames_.push_back(internValueName(
          resultNames_[i], headTypes_.empty() ? pelko::StringRef() : headTypes_[i]));
    successors_.clear();
    for (const std::pair<uint32_t, uint32_t>& range : successorRanges_)
      successors_.push_back(tavro::SuccessorDef{
          nullptr,
          pelko::ArrayRef<tavro::Value*>(successorArgs_.data() + range.first, range.second)});
    return detail::OperationParts{resultValueNames_, operands_, successors_};
  }

  // Whether the names of the line's values from `first` on, `count` of them, can be defined
  // here: none visible, and no two the same.
  bool canDefine(size_t first, size_t count) const {
    for (size_t i = first; i < first + count; ++i) {
      pelko::StringRef name = key_.valueName(i);
      if (visible_.find(name, key_.valueCode[i])) return false;
      for (size_t j = first; j < i; ++j)
        if (key_.valueCode[j] == key_.valueCode[i] && key_.valueName(j) == name) return false;
    }
    return true;
  }

  // Defines the names of the line's values from `first` on, `count` of them, which
  // canDefine() allows, at their offsets from `start`.
  void defineSeen(size_t start, size_t first, size_t count, std::vector<CodedName>& names) {
    for (size_t i = first; i < first + count; ++i) {
      CodedName name{key_.valueName(i), key_.valueCode[i]};
      visible_.add(name.name, name.code, start + key_.valueAt[i]);
      names.push_back(name);
    }
  }

  // Appends to `values` those of the line's values from `first` on, `count` of them, that are
  // visible and made; false, with `values` as it was, where one is not.
  bool useSeen(size_t first, size_t count, std::vector<tavro::Value*>& values) {
    size_t before = values.size();
    for (size_t i = first; i < first + count; ++i) {
      const VisibleValues::Definition* definition =
          visible_.find(key_.valueName(i), key_.valueCode[i]);
      if (!definition || !definition->value) {
        values.resize(before);
        return false;
      }
      values.push_back(definition->value);
    }
    return true;
  }

  // Moves the lexer past the head of the line of the look-ahead, `length` bytes of it, to the
  // token after it.
  void passHead(size_t length) {
    tokenPending_ = false;
    token_.length = length;  // the head taken as one token, which next() then ends at
    pos_ = token_.offset + length;
    next();
  }

  // The operation whose line, from its first token (the look-ahead) on, is one seen before but
  // for the names of its values: its results defined, its operands, successors and types
  // gathered, the lexer past its head, and its shared info returned. Null, with nothing changed,
  // where the line must be read in full: one not seen, a result whose name is visible or given
  // twice, a use of a value not visible, or a head that the token after it would go on with.
  const detail::OperationInfo* takeSeenOperation() {
    size_t start = token_.offset;
    lineKnown_ = heads_.keyOf(text_, start, key_);
    if (!lineKnown_) return nullptr;
    const SeenHeads::Head* found = heads_.find(key_);
    if (!found || !found->info || !canDefine(0, found->numResults)) return nullptr;
    const SeenHeads::Head& seen = *found;
    size_t used = seen.numResults;
    if (!useSeen(used, seen.numOperands, operands_)) return nullptr;
    used += seen.numOperands;
    for (size_t i = 0; i < seen.numSuccessors; ++i) {
      const SeenHeads::SeenSuccessor& successor = seen.successors[i];
      auto first = static_cast<uint32_t>(successorArgs_.size());
      if (!useSeen(used, successor.numArguments, successorArgs_)) {
        clearHead();
        return nullptr;
      }
      used += successor.numArguments;
      successorRanges_.emplace_back(first, successor.numArguments);
    }
    Token first = token_;
    LexerState before = saveLexer();
    passHead(key_.lineOffset(seen.length, used));
    if (continuesHead(token_.kind)) {
      restoreLexer(before);
      clearHead();
      return nullptr;
    }
    defineSeen(start, 0, seen.numResults, resultNames_);
    for (size_t i = 0; i < seen.numSuccessors; ++i) {
      const SeenHeads::SeenSuccessor& successor = seen.successors[i];
      size_t at = key_.lineOffset(successor.labelAt, successor.valuesBefore);
      successorLabels_.push_back(tokenOnLine(first, TokenKind::Label, at, successor.labelSize));
    }
    headTypes_ = pelko::ArrayRef<pelko::StringRef>(seen.types, seen.numTypes);
    headLoc_ = tavro::FileLineColLoc::get(
        file_, first.line,
        first.column + static_cast<unsigned>(key_.lineOffset(seen.nameAt, seen.numResults)));
    return seen.info;
  }

  // The token of `kind` and `length` at `offset` bytes from `first`, on the same line.
  static Token tokenOnLine(const Token& first, TokenKind kind, size_t offset, size_t length) {
    Token token;
    token.kind = kind;
    token.offset = first.offset + offset;
    token.length = length;
    token.line = first.line;
    token.column = first.column + static_cast<unsigned>(offset);
    return token;
  }

  // Whether a token after an operation's head could still belong to it: items after a name,
  // types after the name or items, one more type after a type.
  static bool continuesHead(TokenKind kind) {
    return kind == TokenKind::LeftParen || kind == TokenKind::Colon || kind == TokenKind::Comma;
  }

  // items := '(' ')' | '(' item (',' item)* ')', an item being an operand, a successor or an
  // attribute, in that order: operands into operands_, successors into successorRanges_ and
  // successorLabels_, attributes into attrs_.
  bool parseItems() {
    next();
    if (token_.kind == TokenKind::RightParen) {
      next();
      return true;
    }
    enum Stage { kOperands, kSuccessors, kAttributes } stage = kOperands;
    while (true) {
      const char* after;
      if (token_.kind == TokenKind::Value) {
        if (stage != kOperands)
          return fail(token_, "expected operands before successors and attributes");
        if (!parseOperand()) return false;
        after = "expected ',' or ')' after the operand";
      } else if (token_.kind == TokenKind::Label) {
        if (stage == kAttributes) return fail(token_, "expected successors before attributes");
        stage = kSuccessors;
        if (!parseSuccessor()) return false;
        after = "expected ',' or ')' after the successor";
      } else {
        stage = kAttributes;
        if (!parseAttribute()) return false;
        after = "expected ',' or ')' after the attribute value";
      }
      if (token_.kind == TokenKind::RightParen) {
        next();
        return true;
      }
      if (token_.kind != TokenKind::Comma) return fail(token_, after);
      next();
    }
  }

  bool parseOperand() {
    if (operands_.size() >= kMaxIRValues)
      return setError(token_, "expected at most " + std::to_string(kMaxIRValues) +
                                  " operands on one operation"),
             false;
    tavro::Value* value = useValue();
    if (!value) return false;
    operands_.push_back(value);
    next();
    return true;
  }

  // successor := label ('(' value (',' value)* ')')?
  bool parseSuccessor() {
    if (successorRanges_.size() >= kMaxIRValues)
      return setError(token_, "expected at most " + std::to_string(kMaxIRValues) +
                                  " successors on one operation"),
             false;
    Token label = token_;
    if (!checkLabel(label)) return false;
    auto first = static_cast<uint32_t>(successorArgs_.size());
    next();
    if (token_.kind == TokenKind::LeftParen) {
      next();
      while (true) {
        if (token_.kind != TokenKind::Value)
          return fail(token_, "expected a value as the successor's argument");
        if (successorArgs_.size() - first >= kMaxIRValues)
          return setError(token_, "expected at most " + std::to_string(kMaxIRValues) +
                                      " arguments to one successor"),
                 false;
        tavro::Value* value = useValue();
        if (!value) return false;
        successorArgs_.push_back(value);
        next();
        if (token_.kind == TokenKind::RightParen) break;
        if (token_.kind != TokenKind::Comma)
          return fail(token_, "expected ',' or ')' after the successor's argument");
        next();
      }
      next();
    }
    successorRanges_.emplace_back(first, static_cast<uint32_t>(successorArgs_.size()) - first);
    successorLabels_.push_back(label);
    return true;
  }

  // attribute := name '=' (string | integer), into attrs_.
  bool parseAttribute() {
    if (token_.kind != TokenKind::Name) return fail(token_, "expected an attribute name");
    measureToken();
    Token name = token_;
    pelko::StringRef key = tree_.intern(text_.substr(name.offset, name.length));
    if (attrs_.size() >= kMaxIRAttributes) {
      setError(name, "expected at most " + std::to_string(kMaxIRAttributes) +
                         " attributes on one operation");
      return false;
    }
    for (const NamedAttribute& earlier : attrs_)
      if (earlier.key.data() == key.data()) {
        setError(name, "expected each attribute once, found '" + key.str() + "' again");
        return false;
      }
    next();
    if (token_.kind != TokenKind::Equals)
      return fail(token_, "expected '=' after the attribute name");
    next();
    if (token_.kind != TokenKind::String && token_.kind != TokenKind::Integer)
      return fail(token_, "expected a string or an integer as the attribute value");
    attrs_.push_back(NamedAttribute{key, token_.value});
    next();
    return true;
  }

  // types := ':' type (',' type)*, exactly one per result, into types_.
  bool parseTypes() {
    Token colon = token_;
    if (resultNames_.empty())
      return fail(colon, "expected no types on an operation without results");
    auto wrongCount = [this] {
      return fail(token_, "expected as many types as results (" +
                              std::to_string(resultNames_.size()) + ")");
    };
    next();
    while (true) {
      if (types_.size() == resultNames_.size()) return wrongCount();
      pelko::StringRef type;
      if (!parseType(type)) return false;
      types_.push_back(type);
      if (token_.kind != TokenKind::Comma) break;
      next();
    }
    return types_.size() == resultNames_.size() || wrongCount();
  }

  // type := word ('.' word)*, interned; the look-ahead must be one.
  bool parseType(pelko::StringRef& type) {
    if (token_.kind != TokenKind::Name) return fail(token_, "expected a type");
    measureToken();
    pelko::StringRef written = text_.substr(token_.offset, token_.length);
    // Most values of a file have one of a few types: the one before is taken without a look-up.
    if (written.size() != lastType_.size() ||
        !detail::sameBytes(written.data(), lastType_.data(), written.size()))
      lastType_ = tree_.intern(written);
    type = lastType_;
    next();
    return true;
  }

  bool checkLabel(const Token& label) {
    if (label.length - 1 <= kMaxIRNameSize) return true;
    setError(label,
             "expected a block label of at most " + std::to_string(kMaxIRNameSize) + " bytes");
    return false;
  }

  // block-head := label ('(' value ':' type (',' value ':' type)* ')')? ':', with the label the
  // look-ahead. Makes the block at the end of `region`, its arguments visible from here on. A
  // head that lies within its line is remembered for the lines that repeat it.
  tavro::Block* parseBlockHead(tavro::Region& region) {
    Token label = token_;
    size_t firstArgument = visible_.size();
    argumentNames_.clear();
    lineKnown_ = heads_.keyOf(text_, label.offset, key_);
    if (lineKnown_)
      if (tavro::Block* block = takeSeenBlockHead(region)) return block;
    if (!checkLabel(label)) return nullptr;
    types_.clear();
    next();
    if (token_.kind == TokenKind::LeftParen) {
      next();
      while (true) {
        if (token_.kind != TokenKind::Value)
          return fail(token_, "expected a block argument"), nullptr;
        if (argumentNames_.size() >= kMaxIRValues)
          return setError(token_, "expected at most " + std::to_string(kMaxIRValues) +
                                      " arguments on one block"),
                 nullptr;
        CodedName name;
        if (!defineName(name)) return nullptr;
        next();
        if (token_.kind != TokenKind::Colon)
          return fail(token_, "expected ':' and a type after the block argument"), nullptr;
        next();
        pelko::StringRef type;
        if (!parseType(type)) return nullptr;
        types_.push_back(type);
        argumentNames_.push_back(internValueName(name, type));
        if (token_.kind == TokenKind::RightParen) break;
        if (token_.kind != TokenKind::Comma)
          return fail(token_, "expected ',' or ')' after the block argument's type"), nullptr;
        next();
      }
      next();
    }
    if (token_.kind != TokenKind::Colon)
      return fail(token_, "expected ':' after the block label"), nullptr;
    next();
    pelko::StringRef interned = tree_.intern(text_.substr(label.offset + 1, label.length - 1));
    if (lineKnown_ && previousEnd_ - label.offset <= key_.lineSize) {
      SeenHeads::Head head;
      head.label = interned;
      head.length = static_cast<uint8_t>(previousEnd_ - label.offset);
      heads_.add(key_, head, types_, {});
    }
    tavro::Block& block = tree_.addBlock(region, interned, argumentNames_);
    visible_.setValues(firstArgument, block.getArguments());
    return &block;
  }

  // The block whose head's line, from its label (the look-ahead) on, is one seen before but for
  // the names of its arguments, made at the end of `region` with its arguments visible, the
  // lexer past its head; null, with nothing changed, where the line is not one seen, or an
  // argument's name is visible or given twice.
  tavro::Block* takeSeenBlockHead(tavro::Region& region) {
    const SeenHeads::Head* found = heads_.find(key_);
    if (!found || found->label.empty() || !canDefine(0, found->numTypes)) return nullptr;
    const SeenHeads::Head& seen = *found;
    size_t start = token_.offset;
    size_t firstArgument = visible_.size();
    passHead(key_.lineOffset(seen.length, seen.numTypes));
    seenNames_.clear();
    defineSeen(start, 0, seen.numTypes, seenNames_);
    for (size_t i = 0; i < seen.numTypes; ++i)
      argumentNames_.push_back(internValueName(seenNames_[i], seen.types[i]));
    tavro::Block& block = tree_.addBlock(region, seen.label, argumentNames_);
    visible_.setValues(firstArgument, block.getArguments());
    return &block;
  }

  // region := '{' (block-head | operation)* '}'. Operations before the first label form an
  // unlabelled first block; each label starts a new block; "{}" is a region without blocks.
  // The values defined inside go when it closes, and its successors find their blocks then.
  bool parseRegion(tavro::Operation& op, unsigned depth) {
    Token open = token_;
    next();
    tavro::Region& region = tree_.addRegion(op);
    tavro::Block* block = nullptr;
    size_t firstVisible = visible_.size();
    size_t firstSuccessor = pendingSuccessors_.size();
    // The block's operations gather above `start` on the shared stack until the block ends.
    size_t start = children_.size();
    auto endBlock = [&] {
      if (!block) return;
      tree_.setOperations(*block, pelko::ArrayRef<tavro::Operation*>(children_.data() + start,
                                                                     children_.size() - start));
      children_.resize(start);
    };
    while (true) {
      if (token_.offset >= joinAt_) joinSlices(region, block, depth);
      switch (token_.kind) {
        case TokenKind::RightBrace:
          endBlock();
          if (!resolveSuccessors(region, firstSuccessor)) return false;
          visible_.closeScope(firstVisible);
          next();
          return true;
        case TokenKind::Label: {
          tavro::Block* labelled = parseBlockHead(region);
          if (!labelled) return false;
          endBlock();
          block = labelled;
          break;
        }
        case TokenKind::Name:
        case TokenKind::Value: {
          if (!block) block = &tree_.addBlock(region);
          tavro::Operation* nested = parseOperation(block, depth + 1);
          if (!nested) return false;
          children_.push_back(nested);
          break;
        }
        case TokenKind::EndOfFile:
          return fail(token_, "expected '}' to close the region opened at line " +
                                  std::to_string(open.line) + ", column " +
                                  std::to_string(open.column));
        default:
          return fail(token_, "expected an operation, a block label or '}'");
      }
    }
  }

  // Where reading passes the first slice's start: takes the slices in place of reading on, where
  // the start is one of an operation of the root's region and nothing defined before it is
  // visible there (the slices were read without it); else stops them and reads on.
  void joinSlices(tavro::Region& region, tavro::Block*& block, unsigned depth) {
    joinAt_ = SIZE_MAX;
    bool fits = depth == 0 && token_.offset == slicing_->joinsAt() &&
                token_.kind == TokenKind::Name && visible_.size() == 0;
    if (!fits || !slicing_->finish()) return slicing_->stop();
    if (!block) block = &tree_.addBlock(region);
    restoreLexer(slicing_->join(tree_, *block, token_.line - 1, children_));
  }

  // Points the successors written in `region` (those from `first` on) at their blocks: each
  // label must name exactly one block of the region, with as many arguments as it passes.
  bool resolveSuccessors(tavro::Region& region, size_t first) {
    if (pendingSuccessors_.size() == first) return true;
    labelledBlocks_.clear();
    for (tavro::Block* block : region.getBlocks())
      if (!block->getLabel().empty()) {
        auto& entry = labelledBlocks_[block->getLabel().data()];
        entry.first = block;
        ++entry.second;
      }
    for (size_t i = first; i < pendingSuccessors_.size(); ++i)
      if (!resolveSuccessor(pendingSuccessors_[i])) return false;
    pendingSuccessors_.resize(first);
    return true;
  }

  bool resolveSuccessor(const PendingSuccessor& pending) {
    const Token& label = pending.label;
    pelko::StringRef spelling = text_.substr(label.offset, label.length);
    // Labels are interned, so a label that no block has was never stored: look it up by text.
    pelko::StringRef interned = tree_.intern(text_.substr(label.offset + 1, label.length - 1));
    auto found = labelledBlocks_.find(interned.data());
    if (found == labelledBlocks_.end()) {
      setError(label,
               "expected a block labelled '" + spelling.str() + "' in this region, found none");
      return false;
    }
    if (found->second.second > 1) {
      setError(label, "expected one block labelled '" + spelling.str() +
                          "' in this region, found " + std::to_string(found->second.second));
      return false;
    }
    tavro::Block& block = *found->second.first;
    const tavro::Successor& successor = pending.op->getSuccessors()[pending.index];
    if (successor.getArguments().size() != block.getArguments().size()) {
      setError(label, "expected " + std::to_string(block.getArguments().size()) +
                          " arguments to '" + spelling.str() + "', as its block has, found " +
                          std::to_string(successor.getArguments().size()));
      return false;
    }
    detail::TreeStorage::setSuccessorBlock(*pending.op, pending.index, block);
    return true;
  }

  pelko::StringRef text_;
  tavro::FileLineColLoc file_;  // looked up once, for every operation's location
  // The tree's storage until the root takes it over; tree_ stays valid throughout.
  std::unique_ptr<detail::TreeStorage> storage_;
  detail::TreeStorage& tree_;
  std::unique_ptr<tavro::Operation> root_;
  // What the head being read holds, until its operation is made.
  std::vector<NamedAttribute> attrs_;
  std::vector<CodedName> resultNames_;
  std::vector<const detail::ValueName*> resultValueNames_;
  std::vector<pelko::StringRef> types_;          // as read, of the results or the arguments
  pelko::ArrayRef<pelko::StringRef> headTypes_;  // of the results, as read or remembered
  tavro::Location headLoc_;                      // of the operation's name
  std::vector<tavro::Value*> operands_;
  std::vector<tavro::Value*> successorArgs_;                    // of every successor, in order
  std::vector<std::pair<uint32_t, uint32_t>> successorRanges_;  // each one's, in successorArgs_
  std::vector<Token> successorLabels_;
  std::vector<tavro::SuccessorDef> successors_;
  std::vector<const detail::ValueName*> argumentNames_;  // of the block head being read
  pelko::StringRef lastType_;                            // the type read last, interned
  struct RecentName {
    const detail::ValueName* record = nullptr;
    const char* type = nullptr;  // the record's, interned
    uint32_t code = 0;           // of the record's name
  };
  // Whether numberedNames_ now holds `number`: below kNumbersRemembered.
  bool growNumberedNames(uint32_t number) {
    if (number >= kNumbersRemembered) return false;
    numberedNames_.resize(std::min<size_t>(
        kNumbersRemembered, std::max<size_t>(number + 1, 2 * numberedNames_.size())));
    return true;
  }
  // The records made last for each of the first numbers, one cache line each, the newest first:
  // every function numbers its values from %0, with values of a few types under each number.
  struct NumberedName {
    const detail::ValueName* record = nullptr;
    const char* type = nullptr;  // the record's, interned
  };
  static constexpr uint32_t kNumbersRemembered = 4096;
  std::vector<std::array<NumberedName, 4>> numberedNames_;
  // On the heap: a parser may run on a helper thread's small stack.
  std::vector<std::array<RecentName, 2>> recentNames_ =
      std::vector<std::array<RecentName, 2>>(2048);
  std::vector<tavro::Operation*> children_;  // the operations of the blocks being read
  VisibleValues visible_;
  std::vector<PendingSuccessor> pendingSuccessors_;
  // The blocks of the region whose successors are being resolved, by interned label, with the
  // number of blocks of that label.
  std::unordered_map<const char*, std::pair<tavro::Block*, unsigned>> labelledBlocks_;
  IRError& error_;
  const pelko::MappedFile* mapping_;
  size_t nextPagesDropped_;  // where reading next gives back the pages it read past
  size_t pagesFrom_;         // the first page this parser reads, which it may give back
  SliceReading* slicing_;    // the slices to join where reading reaches them, if any
  size_t joinAt_;            // where reading looks for them
  bool failed_ = false;
  SeenHeads heads_;
  SeenHeads::Key key_;                                    // of the line of the head being read
  bool lineKnown_ = false;                                // whether key_ could be made for it
  std::vector<SeenHeads::SeenSuccessor> seenSuccessors_;  // of the head to remember
  std::vector<CodedName> seenNames_;                      // of a remembered block head's arguments
  size_t pos_ = 0;
  size_t previousEnd_ = 0;     // where the token before the look-ahead ends
  bool tokenPending_ = false;  // the look-ahead is a name or value not yet measured
  unsigned line_ = 1;
  size_t lineStart_ = 0;
  Token token_;
};

SliceReading::SliceReading(pelko::StringRef text, pelko::StringRef filename,
                           const pelko::MappedFile* mapping, pelko::ArrayRef<detail::Cut> cuts,
                           unsigned threads)
    : text_(text),
      filename_(filename),
      mapping_(mapping),
      threads_(threads),
      joinsAt_(cuts.front().tokenAt),
      slices_(cuts.size()) {
  for (size_t i = 0; i < cuts.size(); ++i) {
    slices_[i].begin = cuts[i].lineStart;
    slices_[i].end = i + 1 < cuts.size() ? cuts[i + 1].lineStart : text.size();
  }
  // The calling thread reads the text before the slices first, and then takes its share.
  helpers_.start(std::min<size_t>(threads - 1, slices_.size()), readAll_);
}

void SliceReading::readSlices() {
  for (size_t i; !stopped_.load() && (i = next_.fetch_add(1)) < slices_.size();) readSlice(i);
}

void SliceReading::readSlice(size_t index) {
  Slice& slice = slices_[index];
  try {
    IRError ignored;  // any error is found again, and shown, by reading on in one pass
    IRParser parser(text_.substr(0, slice.end), filename_, ignored, mapping_, slice.begin);
    slice.read = parser.parseSlice(slice, index + 1 == slices_.size(), stopped_);
    // Nothing reads the slice's text again but a message, which reads it from the file.
    if (slice.read && mapping_) mapping_->dropPagesBetween(slice.begin, slice.end);
  } catch (...) {
    slice.read = false;  // out of memory, say: reading on in one pass meets it again, or not
  }
  if (!slice.read) stopped_ = true;
}

bool SliceReading::finish() {
  readSlices();
  helpers_.join();
  return std::all_of(slices_.begin(), slices_.end(), [](const Slice& slice) { return slice.read; });
}

void SliceReading::stop() {
  stopped_ = true;
  helpers_.join();
  slices_.clear();  // what they read, before reading on in one pass
}

LexerState SliceReading::join(detail::TreeStorage& tree, tavro::Block& block, unsigned lineDelta,
                              std::vector<tavro::Operation*>& ops) {
  if (mapping_) mapping_->dropPagesBetween(0, slices_.front().begin);
  std::vector<const detail::TreeStorage*> storages;
  std::vector<unsigned> lineDeltas;
  for (const Slice& slice : slices_) {
    storages.push_back(slice.storage.get());
    lineDeltas.push_back(lineDelta);
    lineDelta += slice.lineBreaks;
  }
  std::vector<detail::TreeStorage::SliceRecords> records = tree.adoptRecords(storages, threads_);
  detail::runInParallel(slices_.size(), threads_, [&](size_t i) {
    tree.placeSlice(slices_[i].ops, block, records[i], lineDeltas[i]);
  });
  for (Slice& slice : slices_) {
    tree.adoptOperations(*slice.storage);
    ops.insert(ops.end(), slice.ops.begin(), slice.ops.end());
  }
  LexerState close = slices_.back().close;
  close.token.line += lineDeltas.back();
  close.line += lineDeltas.back();
  joined_ = slices_.size();
  slices_.clear();
  return close;
}

// Whether the process may hold only so much address space (`ulimit -v`). Each thread that
// reads a slice takes address space of its own, as its stack and as the system's allocator's
// reserve for it, kept after the thread ends; within a bound that a reading in one pass fits,
// reading on several threads might not, nor then reading again in one pass.
bool addressSpaceLimited() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// Large texts are read in slices, a few per thread so that threads that finish early take
// over from those held up. Each slice holds tables of its own until the slices are joined
// (about 3 MB in a gen-ir file), so a slice is large enough that those cost little beside its
// tree: a file of a million operations (25 MB) reads in three.
constexpr size_t kSliceBytes = size_t(8) << 20;
constexpr size_t kSlicesPerThread = 4;

std::unique_ptr<tavro::Operation> parseInSlices(pelko::StringRef text, pelko::StringRef filename,
                                                IRError& error, const pelko::MappedFile* mapping,
                                                unsigned threads, size_t sliceBytes,
                                                size_t* joined) {
  if (joined) *joined = 0;
  // More threads than the cores the process may run on would read no faster, and the thread
  // that reads the text before the slices, on which the joining waits, would wait for a core.
  if (threads > 1)
    threads = addressSpaceLimited() ? 1 : std::min({threads, kMaxIRThreads, pelko::coresToRunOn()});
  size_t pieces = threads > 1 ? std::min<size_t>(size_t(threads) * kSlicesPerThread,
                                                 text.size() / std::max<size_t>(sliceBytes, 1))
                              : 0;
  std::vector<detail::Cut> cuts = detail::findCuts(text, pieces);
  if (cuts.empty()) return IRParser(text, filename, error, mapping).parseFile();
  try {
    SliceReading slicing(text, filename, mapping, cuts, threads);
    std::unique_ptr<tavro::Operation> root =
        IRParser(text, filename, error, mapping, 0, &slicing).parseFile();
    if (joined && root) *joined = slicing.joined();
    return root;
  } catch (const std::bad_alloc&) {
    // Several slices read at once hold more than one pass does: read in one pass, with
    // everything they held given back.
  }
  error = IRError();
  return IRParser(text, filename, error, mapping).parseFile();
}

// What a file's text is read from: its mapping where the file allows one, else a copy.
struct FileText {
  std::optional<pelko::MappedFile> mapping;
  std::string copy;
  pelko::StringRef text() const { return mapping ? mapping->text() : pelko::StringRef(copy); }
};

bool refuseTooLarge(std::string& problem) {
  problem = "cannot read the file: it is larger than " + std::to_string(kMaxIRTextSize) + " bytes";
  return false;
}

// Reads what is left at `fd` into `contents`, for a file that cannot be mapped: a pipe, a file
// of no known size. The text goes into a string of `expected` bytes and one byte more, so that
// for a file of that size the read that finds the end needs no room of its own: the string is
// then never grown, copied or left with spare capacity.
bool copyWholeFile(int fd, size_t expected, std::string& contents, std::string& problem) {
  contents.resize(expected + 1);
  size_t used = 0;
  bool ok = true;
  while (ok) {
    if (used == contents.size()) {
      // The file grew while it was read (or its size was not known).
      if (used > kMaxIRTextSize) {
        ok = refuseTooLarge(problem);
        break;
      }
      contents.resize(2 * used);
    }
    ssize_t count = ::read(fd, &contents[used], contents.size() - used);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      problem = std::string("cannot read the file: ") + std::strerror(errno);
      ok = false;
      break;
    }
    if (count == 0) break;
    used += static_cast<size_t>(count);
  }
  if (ok && used > kMaxIRTextSize) ok = refuseTooLarge(problem);
  contents.resize(used);
  return ok;
}

// The whole file, or an error text such as "No such file or directory". A regular file is
// mapped rather than copied: its pages are those the system caches already, so a large file
// costs neither fresh memory nor a copy.
bool readWholeFile(const std::string& path, FileText& contents, std::string& problem) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  size_t size = regular ? static_cast<size_t>(info.st_size) : size_t(1) << 16;
  bool ok = size <= kMaxIRTextSize || refuseTooLarge(problem);
  if (ok && regular) contents.mapping = pelko::MappedFile::map(fd, size);
  if (ok && !contents.mapping) ok = copyWholeFile(fd, size, contents.copy, problem);
  ::close(fd);
  return ok;
}

// parseIR, for a text that may be a mapped file's.
std::unique_ptr<tavro::Operation> parseText(pelko::StringRef text, pelko::StringRef filename,
                                            IRError& error, const pelko::MappedFile* mapping,
                                            unsigned threads, size_t sliceBytes = kSliceBytes,
                                            size_t* joined = nullptr) {
  if (text.size() > kMaxIRTextSize) {
    error = IRError{0, 1, 1, "expected at most " + std::to_string(kMaxIRTextSize) + " bytes"};
    return nullptr;
  }
  return parseInSlices(text, filename, error, mapping, threads, sliceBytes, joined);
}

std::unique_ptr<tavro::Operation> parseFileText(const FileText& contents, pelko::StringRef filename,
                                                IRError& error, unsigned threads,
                                                size_t sliceBytes = kSliceBytes,
                                                size_t* joined = nullptr) {
  return parseText(contents.text(), filename, error,
                   contents.mapping ? &*contents.mapping : nullptr, threads, sliceBytes, joined);
}

std::unique_ptr<tavro::Operation> readFile(const std::string& path, IRError& error,
                                           unsigned threads, size_t sliceBytes = kSliceBytes,
                                           size_t* joined = nullptr) {
  FileText contents;
  error = IRError();
  if (!readWholeFile(path, contents, error.message)) return nullptr;
  return parseFileText(contents, path, error, threads, sliceBytes, joined);
}

}  // namespace

std::unique_ptr<tavro::Operation> parseIR(pelko::StringRef text, pelko::StringRef filename,
                                          IRError& error, unsigned threads) {
  return parseText(text, filename, error, nullptr, threads);
}

std::unique_ptr<tavro::Operation> detail::parseIRInSlices(pelko::StringRef text,
                                                          pelko::StringRef filename, IRError& error,
                                                          unsigned threads, size_t sliceBytes,
                                                          size_t& joined) {
  return parseText(text, filename, error, nullptr, threads, sliceBytes, &joined);
}

std::unique_ptr<tavro::Operation> detail::readIRFileInSlices(const std::string& path,
                                                             IRError& error, unsigned threads,
                                                             size_t sliceBytes, size_t& joined) {
  return readFile(path, error, threads, sliceBytes, &joined);
}

std::unique_ptr<tavro::Operation> readIRFile(const std::string& path, IRError& error,
                                             unsigned threads) {
  return readFile(path, error, threads);
}

std::unique_ptr<tavro::Operation> readIRFile(const std::string& path,
                                             tavro::query::QuerySession& session,
                                             pelko::raw_ostream& errors, unsigned threads) {
  return readIRFile(path, path, session, errors, threads);
}

std::unique_ptr<tavro::Operation> readIRFile(const std::string& path, const std::string& name,
                                             tavro::query::QuerySession& session,
                                             pelko::raw_ostream& errors, unsigned threads) {
  FileText contents;
  std::string problem;
  if (!readWholeFile(path, contents, problem)) {
    errors << name << ": error: " << problem << '\n';
    return nullptr;
  }
  IRError error;
  std::unique_ptr<tavro::Operation> root = parseFileText(contents, name, error, threads);
  unsigned bufferId = contents.mapping ? session.loadBuffer(std::move(*contents.mapping), name)
                                       : session.loadBuffer(std::move(contents.copy), name);
  // The error's position in the source manager's text, where a short copy's bytes have moved.
  pelko::StringRef text = session.getSourceManager().getBufferText(bufferId);
  if (!root)
    session.getSourceManager().PrintMessage(
        errors, pelko::SMLoc::getFromPointer(text.data() + error.offset),
        pelko::SourceMgr::DK_Error, error.message);
  return root;
}

}  // namespace tavro

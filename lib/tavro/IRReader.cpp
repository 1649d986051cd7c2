#include "tavro/IRReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "TreeStorage.h"
#include "pelko/SourceMgr.h"
#include "tavro/Location.h"

namespace tavro {
namespace {

enum class TokenKind {
  EndOfFile,
  Name,     // word ('.' word)*, a word being a letter or '_' and then letters, digits, '_'
  Label,    // '^' word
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
bool hasClass(char c, unsigned char byteClass) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}
bool isWordStart(char c) { return hasClass(c, kWordStart); }
bool isWordByte(char c) { return hasClass(c, kWordStart | kDigit); }
bool isDigit(char c) { return hasClass(c, kDigit); }

// The operations already read, by the text of their line from the name on: a later line that
// reads the same bytes has the same name and attributes, so its operation takes the same shared
// info without lexing them again. Most lines of a large file repeat one seen before. Both the
// lines remembered and their length are bounded, so a file of distinct or very long lines costs
// a bounded table and a bounded search per operation.
class SeenHeads {
 public:
  static constexpr size_t kMaxLine = 128;
  static constexpr size_t kMaxHeads = size_t(1) << 15;

  struct Head {
    const detail::OperationInfo* info;  // null for a line not seen before
    size_t length;  // from the name to the end of the attributes, or of the name without them
  };

  // The text from `from` to its line's end, or an empty text when the line goes on past
  // kMaxLine bytes.
  static pelko::StringRef lineFrom(pelko::StringRef text, size_t from) {
    size_t left = text.size() - from;
    const void* lineEnd = std::memchr(text.data() + from, '\n', std::min(left, kMaxLine));
    if (lineEnd)
      return text.substr(
          from, static_cast<size_t>(static_cast<const char*>(lineEnd) - (text.data() + from)));
    return left <= kMaxLine ? text.substr(from) : pelko::StringRef();
  }

  Head find(pelko::StringRef line, uint32_t hash) const {
    if (slots_.empty()) return Head{nullptr, 0};
    size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask; slots_[slot].taken(); slot = (slot + 1) & mask) {
      const Slot& entry = slots_[slot];
      if (entry.hash == hash && entry.lineLength == line.size() &&
          detail::sameBytes(entry.line, line.data(), line.size()))
        return Head{entry.info, entry.headLength};
    }
    return Head{nullptr, 0};
  }

  // Remembers `head` for `line`, which find() does not know yet.
  void add(pelko::StringRef line, uint32_t hash, Head head) {
    if (count_ >= kMaxHeads) return;
    detail::makeRoom(slots_, count_);
    size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    while (slots_[slot].taken()) slot = (slot + 1) & mask;
    slots_[slot] = Slot{line.data(), hash, static_cast<uint8_t>(line.size()),
                        static_cast<uint8_t>(head.length), head.info};
    ++count_;
  }

 private:
  // Small, since a large file fills the table: both lengths are at most kMaxLine.
  struct Slot {
    const char* line = nullptr;
    uint32_t hash = 0;
    uint8_t lineLength = 0;
    uint8_t headLength = 0;
    const detail::OperationInfo* info = nullptr;
    bool taken() const { return info != nullptr; }
  };
  static_assert(SeenHeads::kMaxLine <= 255, "a line's length must fit a slot");
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// The place in memory order of the first byte of `word` that is not zero; `word` is not zero.
size_t firstNonZeroByte(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<size_t>(__builtin_clzll(word)) / 8;
#else
  return static_cast<size_t>(__builtin_ctzll(word)) / 8;
#endif
}

// Reads one operation tree in one pass over the text, building it in place: each operation is
// made once its name and attributes are read, each block's operations are collected on one
// shared stack and stored at their exact number, and no token allocates. Shaped like a small
// recursive-descent compiler front end: the lexer holds one token of look-ahead and the current
// line, each grammar production has one function, and the first error stops everything and is
// kept with the position of the token where it was found.
class IRParser {
 public:
  IRParser(pelko::StringRef text, pelko::StringRef filename, IRError& error)
      : text_(text),
        file_(tavro::FileLineColLoc::get(filename, 0, 0)),
        storage_(std::make_unique<detail::TreeStorage>()),
        tree_(*storage_),
        error_(error) {
    next();
  }

  std::unique_ptr<tavro::Operation> parseFile() {
    if (token_.kind != TokenKind::Name) {
      fail(token_, "expected an operation name");
      return nullptr;
    }
    if (!parseOperation(nullptr, 0)) return nullptr;
    if (token_.kind != TokenKind::EndOfFile) {
      fail(token_, "expected the end of the file after the top-level operation");
      return nullptr;
    }
    return std::move(root_);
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
    measureName();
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
      default:
        break;
    }
    if (isWordStart(c)) {
      token_.kind = TokenKind::Name;
      namePending_ = true;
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

  // A name is measured only once its end is needed: the name of an operation on a line read
  // before is passed over with the rest of the line's head, unread. Until then the position
  // stays at the name's first byte.
  void measureName() {
    if (!namePending_) return;
    namePending_ = false;
    lexName();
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

  // Where the lexer stands, to go back to a token once read past.
  struct LexerState {
    Token token;
    size_t pos;
    size_t previousEnd;
    bool namePending;
    unsigned line;
    size_t lineStart;
  };
  LexerState saveLexer() const {
    return LexerState{token_, pos_, previousEnd_, namePending_, line_, lineStart_};
  }
  void restoreLexer(const LexerState& state) {
    token_ = state.token;
    pos_ = state.pos;
    previousEnd_ = state.previousEnd;
    namePending_ = state.namePending;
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
    measureName();  // `at` may be the look-ahead, whose spelling the message shows
    if (at.kind != TokenKind::Error) setError(at, expectation + ", found " + describe(at));
    return false;
  }

  // --- Grammar -----------------------------------------------------------------------------

  // operation := name attributes? region*, with the name the look-ahead token. Makes the
  // operation in `block`, or the root when there is none.
  tavro::Operation* parseOperation(tavro::Block* block, unsigned depth) {
    if (depth > kMaxIRNesting) {
      fail(token_,
           "expected operations nested at most " + std::to_string(kMaxIRNesting) + " levels deep");
      return nullptr;
    }
    tavro::Location loc = tavro::FileLineColLoc::get(file_, token_.line, token_.column);
    const detail::OperationInfo* info = parseHead();
    if (!info) return nullptr;
    tavro::Operation* op;
    if (block) {
      op = tree_.createOperation(info, loc, *block);
    } else {
      root_ = detail::TreeStorage::createRoot(std::move(storage_), info, loc);
      op = root_.get();
    }
    while (token_.kind == TokenKind::LeftBrace)
      if (!parseRegion(*op, depth)) return nullptr;
    return op;
  }

  // The shared info of the operation whose name is the look-ahead token, from its name and
  // attributes, read or found among the lines seen before; null after an error.
  const detail::OperationInfo* parseHead() {
    size_t start = token_.offset;
    pelko::StringRef line = SeenHeads::lineFrom(text_, start);
    auto hash = static_cast<uint32_t>(line.empty() ? 0 : detail::hashBytes(line));
    SeenHeads::Head seen = line.empty() ? SeenHeads::Head{nullptr, 0} : heads_.find(line, hash);
    if (seen.info) {
      // The line read the same before, but what follows it may differ: where the next token
      // would go on with this operation's head, the head is read in full from its name.
      LexerState name = saveLexer();
      namePending_ = false;
      pos_ = start + seen.length;
      next();
      if (!continuesHead(token_.kind)) return seen.info;
      restoreLexer(name);
    }
    measureName();
    pelko::StringRef name = tree_.intern(text_.substr(token_.offset, token_.length));
    next();
    attrs_.clear();
    if (token_.kind == TokenKind::LeftParen && !parseAttributes()) return nullptr;
    const detail::OperationInfo* info = tree_.internInfo(name, attrs_);
    // Only a head within the line is known by the line's text.
    if (!line.empty() && previousEnd_ <= start + line.size())
      heads_.add(line, hash, SeenHeads::Head{info, previousEnd_ - start});
    return info;
  }

  // Whether a token after an operation's head could still belong to it: attributes after a
  // name.
  static bool continuesHead(TokenKind kind) { return kind == TokenKind::LeftParen; }

  // attributes := '(' (name '=' value (',' name '=' value)*)? ')', into attrs_.
  bool parseAttributes() {
    next();
    if (token_.kind == TokenKind::RightParen) {
      next();
      return true;
    }
    while (true) {
      if (token_.kind != TokenKind::Name) return fail(token_, "expected an attribute name");
      measureName();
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
      if (token_.kind == TokenKind::RightParen) {
        next();
        return true;
      }
      if (token_.kind != TokenKind::Comma)
        return fail(token_, "expected ',' or ')' after the attribute value");
      next();
    }
  }

  // region := '{' (label ':' | operation)* '}'. Operations before the first label form an
  // unlabelled first block; each label starts a new block; "{}" is a region without blocks.
  bool parseRegion(tavro::Operation& op, unsigned depth) {
    Token open = token_;
    next();
    tavro::Region& region = op.addRegion();
    tavro::Block* block = nullptr;
    // The block's operations gather above `start` on the shared stack until the block ends.
    size_t start = children_.size();
    auto endBlock = [&] {
      if (!block) return;
      tree_.setOperations(*block, pelko::ArrayRef<tavro::Operation*>(children_.data() + start,
                                                                     children_.size() - start));
      children_.resize(start);
    };
    while (true) {
      switch (token_.kind) {
        case TokenKind::RightBrace:
          endBlock();
          next();
          return true;
        case TokenKind::Label:
          next();
          if (token_.kind != TokenKind::Colon)
            return fail(token_, "expected ':' after the block label");
          next();
          endBlock();
          block = &region.addBlock();
          break;
        case TokenKind::Name: {
          if (!block) block = &region.addBlock();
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

  pelko::StringRef text_;
  tavro::FileLineColLoc file_;  // looked up once, for every operation's location
  // The tree's storage until the root takes it over; tree_ stays valid throughout.
  std::unique_ptr<detail::TreeStorage> storage_;
  detail::TreeStorage& tree_;
  std::unique_ptr<tavro::Operation> root_;
  std::vector<NamedAttribute> attrs_;        // the attributes of the operation being read
  std::vector<tavro::Operation*> children_;  // the operations of the blocks being read
  IRError& error_;
  bool failed_ = false;
  SeenHeads heads_;
  size_t pos_ = 0;
  size_t previousEnd_ = 0;    // where the token before the look-ahead ends
  bool namePending_ = false;  // the look-ahead is a name not yet measured
  unsigned line_ = 1;
  size_t lineStart_ = 0;
  Token token_;
};

// The whole file, or an error text such as "No such file or directory". The text is read into
// a string of the file's size and one byte more, so that the read that finds the end needs no
// room of its own: the string is never grown, copied or left with spare capacity.
bool readWholeFile(const std::string& path, std::string& contents, std::string& problem) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  size_t expected = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                        ? static_cast<size_t>(info.st_size)
                        : size_t(1) << 16;
  auto tooLarge = [&problem] {
    problem =
        "cannot read the file: it is larger than " + std::to_string(kMaxIRTextSize) + " bytes";
    return false;
  };
  bool ok = expected <= kMaxIRTextSize || tooLarge();
  if (ok) contents.resize(expected + 1);
  size_t used = 0;
  while (ok) {
    if (used == contents.size()) {
      // The file grew while it was read (or its size was not known).
      if (used > kMaxIRTextSize) {
        ok = tooLarge();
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
  ::close(fd);
  if (ok && used > kMaxIRTextSize) ok = tooLarge();
  contents.resize(used);
  return ok;
}

}  // namespace

std::unique_ptr<tavro::Operation> parseIR(pelko::StringRef text, pelko::StringRef filename,
                                          IRError& error) {
  if (text.size() > kMaxIRTextSize) {
    error = IRError{0, 1, 1, "expected at most " + std::to_string(kMaxIRTextSize) + " bytes"};
    return nullptr;
  }
  return IRParser(text, filename, error).parseFile();
}

std::unique_ptr<tavro::Operation> readIRFile(const std::string& path, IRError& error) {
  std::string contents;
  error = IRError();
  if (!readWholeFile(path, contents, error.message)) return nullptr;
  return parseIR(contents, path, error);
}

std::unique_ptr<tavro::Operation> readIRFile(const std::string& path,
                                             tavro::query::QuerySession& session,
                                             pelko::raw_ostream& errors) {
  std::string contents;
  std::string problem;
  if (!readWholeFile(path, contents, problem)) {
    errors << path << ": error: " << problem << '\n';
    return nullptr;
  }
  unsigned bufferId = session.loadBuffer(std::move(contents), path);
  // Parse the source manager's text: the error position below must point into it.
  pelko::StringRef text = session.getSourceManager().getBufferText(bufferId);
  IRError error;
  std::unique_ptr<tavro::Operation> root = parseIR(text, path, error);
  if (!root)
    session.getSourceManager().PrintMessage(
        errors, pelko::SMLoc::getFromPointer(text.data() + error.offset),
        pelko::SourceMgr::DK_Error, error.message);
  return root;
}

}  // namespace tavro

#include "tavro/IRReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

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
  std::string value;
};

bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordByte(char c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads one operation tree. Shaped like a small recursive-descent compiler front end: the lexer
// holds one token of look-ahead and the current line, each grammar production has one function,
// and the first error stops everything and is kept with the position of the token where it
// was found.
class IRParser {
 public:
  IRParser(pelko::StringRef text, pelko::StringRef filename, IRError& error)
      : text_(text), file_(tavro::FileLineColLoc::get(filename, 0, 0)), error_(error) {
    next();
  }

  std::unique_ptr<tavro::Operation> parseFile() {
    if (token_.kind != TokenKind::Name) {
      fail(token_, "expected an operation name");
      return nullptr;
    }
    std::unique_ptr<tavro::Operation> root = parseOperation(0);
    if (!root) return nullptr;
    if (token_.kind != TokenKind::EndOfFile) {
      fail(token_, "expected the end of the file after the top-level operation");
      return nullptr;
    }
    return root;
  }

 private:
  // --- Lexer -------------------------------------------------------------------------------

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  unsigned columnOf(size_t offset) const { return static_cast<unsigned>(offset - lineStart_ + 1); }

  void skipBlanksAndComments() {
    while (!atEnd()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
        lineStart_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (!atEnd() && text_[pos_] != '\n') ++pos_;
      } else {
        return;
      }
    }
  }

  void next() {
    skipBlanksAndComments();
    // Reset in place: the value keeps its storage from token to token.
    token_.kind = TokenKind::EndOfFile;
    token_.length = 0;
    token_.value.clear();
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
    if (isWordStart(c)) return lexName();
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
    while (!atEnd() && isWordByte(text_[pos_])) ++pos_;
  }

  void lexName() {
    skipWord();
    // A dot continues the name only when a word follows it, so "a." is the name "a" and a
    // stray '.'.
    while (peek() == '.' && isWordStart(peek(1))) {
      ++pos_;
      skipWord();
    }
    finish(TokenKind::Name);
  }

  void lexInteger() {
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    // The magnitude of the most negative value is one more than that of the most positive.
    uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t magnitude = 0;
    bool tooLarge = false;
    while (!atEnd() && isDigit(text_[pos_])) {
      auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      if (magnitude > (limit - digit) / 10) tooLarge = true;
      if (!tooLarge) magnitude = magnitude * 10 + digit;
      ++pos_;
    }
    if (tooLarge) {
      lexError(token_, "expected an integer from -9223372036854775808 to 9223372036854775807");
      return;
    }
    token_.value = (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude);
    finish(TokenKind::Integer);
  }

  void lexString() {
    Token open = token_;
    ++pos_;
    while (true) {
      if (atEnd() || text_[pos_] == '\n') {
        lexError(open, "expected '\"' to close the string before the end of the line");
        return;
      }
      char c = text_[pos_];
      if (c == '"') break;
      if (c != '\\') {
        token_.value.push_back(c);
        ++pos_;
        continue;
      }
      char escaped = peek(1);
      const char* decoded = escaped == '"'    ? "\""
                            : escaped == '\\' ? "\\"
                            : escaped == 'n'  ? "\n"
                            : escaped == 't'  ? "\t"
                                              : nullptr;
      if (!decoded) {
        Token backslash = open;
        backslash.offset = pos_;
        backslash.column = columnOf(pos_);
        lexError(backslash, "expected '\"', '\\', 'n' or 't' after '\\' in a string");
        return;
      }
      token_.value.push_back(*decoded);
      pos_ += 2;
    }
    ++pos_;
    finish(TokenKind::String);
  }

  void lexError(const Token& at, const char* message) {
    setError(at, message);
    token_.kind = TokenKind::Error;
    // Nothing is read after an error; stopping here also keeps a later look-ahead from moving.
    pos_ = text_.size();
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
    if (at.kind != TokenKind::Error) setError(at, expectation + ", found " + describe(at));
    return false;
  }

  // --- Grammar -----------------------------------------------------------------------------

  // operation := name attributes? region*, with the name the look-ahead token.
  std::unique_ptr<tavro::Operation> parseOperation(unsigned depth) {
    if (depth > kMaxIRNesting) {
      fail(token_,
           "expected operations nested at most " + std::to_string(kMaxIRNesting) + " levels deep");
      return nullptr;
    }
    std::unique_ptr<tavro::Operation> op =
        tavro::Operation::create(text_.substr(token_.offset, token_.length),
                                 tavro::FileLineColLoc::get(file_, token_.line, token_.column));
    next();
    if (token_.kind == TokenKind::LeftParen && !parseAttributes(*op)) return nullptr;
    while (token_.kind == TokenKind::LeftBrace)
      if (!parseRegion(*op, depth)) return nullptr;
    return op;
  }

  // attributes := '(' (name '=' value (',' name '=' value)*)? ')'
  bool parseAttributes(tavro::Operation& op) {
    next();
    if (token_.kind == TokenKind::RightParen) {
      next();
      return true;
    }
    while (true) {
      if (token_.kind != TokenKind::Name) return fail(token_, "expected an attribute name");
      Token name = token_;
      pelko::StringRef key = text_.substr(name.offset, name.length);
      if (op.getAttrs().size() >= kMaxIRAttributes) {
        setError(name, "expected at most " + std::to_string(kMaxIRAttributes) +
                           " attributes on one operation");
        return false;
      }
      if (op.getAttr(key)) {
        setError(name, "expected each attribute once, found '" + key.str() + "' again");
        return false;
      }
      next();
      if (token_.kind != TokenKind::Equals)
        return fail(token_, "expected '=' after the attribute name");
      next();
      if (token_.kind != TokenKind::String && token_.kind != TokenKind::Integer)
        return fail(token_, "expected a string or an integer as the attribute value");
      op.setAttr(key, token_.value);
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
    while (true) {
      switch (token_.kind) {
        case TokenKind::RightBrace:
          next();
          return true;
        case TokenKind::Label:
          next();
          if (token_.kind != TokenKind::Colon)
            return fail(token_, "expected ':' after the block label");
          next();
          block = &region.addBlock();
          break;
        case TokenKind::Name: {
          std::unique_ptr<tavro::Operation> nested = parseOperation(depth + 1);
          if (!nested) return false;
          if (!block) block = &region.addBlock();
          block->push_back(std::move(nested));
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
  IRError& error_;
  bool failed_ = false;
  size_t pos_ = 0;
  unsigned line_ = 1;
  size_t lineStart_ = 0;
  Token token_;
};

// The whole file, or an error text such as "No such file or directory".
bool readWholeFile(const std::string& path, std::string& contents, std::string& problem) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  char chunk[1 << 16];
  bool ok = true;
  while (true) {
    ssize_t count = ::read(fd, chunk, sizeof(chunk));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      problem = std::string("cannot read the file: ") + std::strerror(errno);
      ok = false;
      break;
    }
    if (count == 0) break;
    if (contents.size() + static_cast<size_t>(count) > kMaxIRTextSize) {
      problem =
          "cannot read the file: it is larger than " + std::to_string(kMaxIRTextSize) + " bytes";
      ok = false;
      break;
    }
    contents.append(chunk, static_cast<size_t>(count));
  }
  ::close(fd);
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
  // Parse the source manager's copy: it lives as long as the session, and the error position
  // below must point into it.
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

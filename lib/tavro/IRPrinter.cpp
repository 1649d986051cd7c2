#include "tavro/IRPrinter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {
namespace {

// Collects the text in a buffer of its own and hands it to the stream in large pieces: a tree of
// a million operations would otherwise be millions of small virtual writes.
class BufferedWriter {
 public:
  explicit BufferedWriter(pelko::raw_ostream& os) : os_(os) {}
  ~BufferedWriter() { flush(); }
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  void put(pelko::StringRef text) {
    buffer_.append(text.data(), text.size());
    if (buffer_.size() >= kFlushSize) flush();
  }
  void put(char c) { buffer_.push_back(c); }
  void indent(size_t depth) { buffer_.append(2 * depth, ' '); }

 private:
  static constexpr size_t kFlushSize = 1 << 16;
  void flush() {
    if (!buffer_.empty()) os_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  pelko::raw_ostream& os_;
  std::string buffer_;
};

void putString(BufferedWriter& out, pelko::StringRef value) {
  out.put('"');
  size_t plainStart = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char* escape = value[i] == '"'    ? "\\\""
                         : value[i] == '\\' ? "\\\\"
                         : value[i] == '\n' ? "\\n"
                         : value[i] == '\t' ? "\\t"
                                            : nullptr;
    if (!escape) continue;
    out.put(value.substr(plainStart, i - plainStart));
    out.put(escape);
    plainStart = i + 1;
  }
  out.put(value.drop_front(plainStart));
  out.put('"');
}

void putValue(BufferedWriter& out, const Value* value) {
  out.put('%');
  out.put(value->getName());
}

// Writes ", " before every item but the first.
class Separator {
 public:
  explicit Separator(BufferedWriter& out) : out_(out) {}
  void next() {
    if (!first_) out_.put(", ");
    first_ = false;
  }

 private:
  BufferedWriter& out_;
  bool first_ = true;
};

template <typename Values>
void putValues(BufferedWriter& out, const Values& values) {
  Separator separator(out);
  for (const Value* value : values) {
    separator.next();
    putValue(out, value);
  }
}

// The operands, successors and attributes, in that order, in one pair of parentheses.
void putItems(BufferedWriter& out, const Operation& op) {
  pelko::ArrayRef<NamedAttribute> attrs = op.getAttrs();
  if (op.getOperands().empty() && op.getSuccessors().empty() && attrs.empty()) return;
  out.put('(');
  Separator separator(out);
  for (const Value* operand : op.getOperands()) {
    separator.next();
    putValue(out, operand);
  }
  for (const Successor& successor : op.getSuccessors()) {
    separator.next();
    out.put('^');
    out.put(successor.getBlock()->getLabel());
    if (successor.getArguments().empty()) continue;
    out.put('(');
    putValues(out, successor.getArguments());
    out.put(')');
  }
  for (const NamedAttribute& attr : attrs) {
    separator.next();
    out.put(attr.key);
    out.put(" = ");
    if (isCanonicalInteger(attr.value))
      out.put(attr.value);
    else
      putString(out, attr.value);
  }
  out.put(')');
}

void putLine(BufferedWriter& out, const Operation& op) {
  ValueList results = op.getResults();
  if (!results.empty()) {
    putValues(out, results);
    out.put(" = ");
  }
  out.put(op.getName());
  putItems(out, op);
  // Results have types all or none.
  if (results.empty() || results[0]->getType().empty()) return;
  out.put(" : ");
  Separator separator(out);
  for (const Value* result : results) {
    separator.next();
    out.put(result->getType());
  }
}

// A block's label, its own or else "bbN" by its index, with its arguments and their types.
// The label written for a block without one: "bbN" by its index, with "_" added until no block
// of its region has it, so that the label a successor names stays its block's alone.
std::string labelFor(const Block& block, size_t index) {
  std::string label = "bb" + std::to_string(index);
  auto taken = [&block](const std::string& candidate) {
    for (const Block* other : block.getParent()->getBlocks())
      if (other->getLabel() == candidate) return true;
    return false;
  };
  while (taken(label)) label += '_';
  return label;
}

void putBlockHead(BufferedWriter& out, const Block& block, size_t index) {
  out.put('^');
  if (block.getLabel().empty())
    out.put(labelFor(block, index));
  else
    out.put(block.getLabel());
  ValueList arguments = block.getArguments();
  if (!arguments.empty()) {
    out.put('(');
    Separator separator(out);
    for (const Value* argument : arguments) {
      separator.next();
      putValue(out, argument);
      out.put(": ");
      out.put(argument->getType());
    }
    out.put(')');
  }
  out.put(":\n");
}

// One operation whose regions are being written, and how far. The depth of the stack is the
// indentation of the operations inside the region being written.
struct Frame {
  const Operation* op;
  uint32_t region = 0;
  uint32_t block = 0;
  size_t next = 0;  // the next operation of the block to write
};

// Opens the frame's current region with " {", or writes " {}" for one without blocks and moves
// on to the next; ends the line when no region is left. Returns whether a region is open.
bool openRegion(BufferedWriter& out, Frame& frame) {
  const auto& regions = frame.op->getRegions();
  for (; frame.region < regions.size(); ++frame.region) {
    if (!regions[frame.region]->empty()) {
      out.put(" {\n");
      frame.block = 0;
      frame.next = 0;
      return true;
    }
    out.put(" {}");
  }
  out.put('\n');
  return false;
}

// Writes what comes next inside the frame's open region: block labels and closing braces, up
// to the next nested operation, which it returns unwritten; null once the frame is done.
const Operation* step(BufferedWriter& out, Frame& frame, size_t depth) {
  while (true) {
    const auto& blocks = frame.op->getRegions()[frame.region]->getBlocks();
    if (frame.block == blocks.size()) {
      out.indent(depth - 1);
      out.put('}');
      ++frame.region;
      if (!openRegion(out, frame)) return nullptr;
      continue;
    }
    const Block& block = *blocks[frame.block];
    const auto& ops = block.getOperations();
    // A block is written with its label, if it has one. Only the first block may go without,
    // and only when it holds something and has no arguments: an empty unlabelled block would
    // read as no block at all.
    if (frame.next == 0 && (frame.block > 0 || ops.empty() || !block.getLabel().empty() ||
                            !block.getArguments().empty())) {
      out.indent(depth);
      putBlockHead(out, block, frame.block);
    }
    if (frame.next < ops.size()) return ops[frame.next++];
    ++frame.block;
    frame.next = 0;
  }
}

}  // namespace

// Exactly the canonical integers are written as integers, so that printing what was read gives
// back the same text.
bool isCanonicalInteger(pelko::StringRef text) {
  bool negative = !text.empty() && text[0] == '-';
  pelko::StringRef digits = negative ? text.drop_front(1) : text;
  if (digits.empty() || digits.size() > 19) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  if (digits[0] == '0') return digits.size() == 1 && !negative;
  if (digits.size() < 19) return true;
  return digits.view() <= (negative ? std::string_view("9223372036854775808")
                                    : std::string_view("9223372036854775807"));
}

void printOperationLine(pelko::raw_ostream& os, const Operation& op) {
  BufferedWriter out(os);
  putLine(out, op);
}

void printOperation(pelko::raw_ostream& os, const Operation& op) {
  BufferedWriter out(os);
  // An explicit stack, as in the walk: a tree may be nested a million deep.
  std::vector<Frame> stack;
  const Operation* next = &op;
  while (true) {
    if (next) {
      out.indent(stack.size());
      putLine(out, *next);
      Frame frame{next};
      if (openRegion(out, frame)) stack.push_back(frame);
    }
    if (stack.empty()) return;
    next = step(out, stack.back(), stack.size());
    if (!next) stack.pop_back();
  }
}

}  // namespace tavro

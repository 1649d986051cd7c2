#include "MessageParser.h"

#include <utility>
#include <vector>

namespace tavro::query::lsp {
namespace {

using json = nlohmann::json;

// Receives the parser's events: refuses a value nested past the bound before building it,
// notes the few members a summary holds, and builds the value when asked to.
class MessageEvents {
 public:
  MessageEvents(MessageSummary& summary, json* root) : summary_(summary), root_(root) {}

  bool tooDeep() const { return tooDeep_; }

  bool null() { return add(nullptr, false); }
  bool boolean(bool value) { return add(value, false); }
  bool number_integer(json::number_integer_t value) { return add(value, true); }
  bool number_unsigned(json::number_unsigned_t value) { return add(value, true); }
  bool number_float(json::number_float_t value, const std::string&) { return add(value, false); }
  bool string(std::string& value) {
    if (path({"method"})) summary_.method = value;
    if (path({"params", "textDocument", "uri"})) summary_.uri = value;
    return add(std::move(value), true);
  }
  bool binary(json::binary_t& value) { return add(std::move(value), false); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    if (keys_.size() == depth_) keys_.back() = name;
    if (root_) key_ = std::move(name);
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  // The summary's members lie at most this deep; the keys below are not kept.
  static constexpr size_t kSummaryDepth = 3;

  // Whether the value being read is the member at `names`, from the top-level object down.
  bool path(std::initializer_list<const char*> names) const {
    if (names.size() != depth_ || names.size() > keys_.size()) return false;
    size_t level = 0;
    for (const char* name : names)
      if (keys_[level++] != name) return false;
    return true;
  }

  // `identifies`: whether the value may be a request's id (a number without a fraction, or a
  // string).
  template <typename Value>
  bool add(Value&& value, bool identifies) {
    if (identifies && path({"id"})) summary_.id = value;
    if (identifies && path({"params", "id"})) summary_.cancelledId = value;
    if (root_) place(json(std::forward<Value>(value)));
    return true;
  }

  json* place(json value) {
    if (containers_.empty()) {
      *root_ = std::move(value);
      return root_;
    }
    json& parent = *containers_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& member = parent[key_];
    member = std::move(value);
    return &member;
  }

  bool open(json empty) {
    if (depth_ == kMaxJsonNesting) {
      tooDeep_ = true;
      return false;
    }
    if (root_) containers_.push_back(place(std::move(empty)));
    ++depth_;
    // An object's key replaces the empty name as each member is read; an array's elements
    // keep it, and no summary member has it.
    if (depth_ <= kSummaryDepth) keys_.emplace_back();
    return true;
  }

  bool close() {
    if (keys_.size() == depth_) keys_.pop_back();
    --depth_;
    if (root_) containers_.pop_back();
    return true;
  }

  MessageSummary& summary_;
  json* root_;
  std::vector<json*> containers_;  // the open arrays and objects, when building
  std::string key_;                // the member being read, when building
  std::vector<std::string> keys_;  // the member names down to the value read, to kSummaryDepth
  size_t depth_ = 0;
  bool tooDeep_ = false;
};

}  // namespace

ParseOutcome parseMessage(pelko::StringRef body, MessageSummary& summary, json* message) {
  MessageEvents events(summary, message);
  if (json::sax_parse(body.begin(), body.end(), &events)) return ParseOutcome::Parsed;
  if (message) releaseMessage(*message);
  return events.tooDeep() ? ParseOutcome::TooDeep : ParseOutcome::NotJson;
}

void releaseMessage(json& value) noexcept {
  if (value.is_array()) {
    auto& elements = value.get_ref<json::array_t&>();
    while (!elements.empty()) {
      releaseMessage(elements.back());
      elements.pop_back();
    }
  } else if (value.is_object()) {
    auto& members = value.get_ref<json::object_t&>();
    while (!members.empty()) {
      releaseMessage(members.begin()->second);
      members.erase(members.begin());
    }
  }
  value = nullptr;
}

}  // namespace tavro::query::lsp

/*
 * Parses one command call with a SAX builder that assembles the value itself: a stack of pointers
 * to the open arrays and objects takes each value the parser reports, and key() prepares the slot
 * for the next object member. Depth is counted even past kMaxDepth, where nothing is stored. An
 * array directly under the bytes argument is collected as raw bytes and becomes one binary value
 * when it closes.
 */
#include "base/bridge_request.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel::bridge_request {

using json = nlohmann::json;

namespace {

// Builds the value as nlohmann's own DOM builder does, with the two changes
// the header describes.
class Builder {
 public:
  // Call puts the arguments inside the root object, so argument keys are read at stack size 2;
  // Args reads them at 1.
  explicit Builder(Shape shape)
      : args_level_(shape == Shape::Call ? 2 : 1), whole_call_(shape == Shape::Call) {}

  json root;
  std::optional<std::string> too_deep;

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(json::number_integer_t v) {
    if (packing_ && v >= 0 && v <= 255) return pack(std::uint8_t(v));
    return scalar(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (packing_ && v <= 255) return pack(std::uint8_t(v));
    return scalar(v);
  }
  bool number_float(json::number_float_t v, const json::string_t&) { return scalar(v); }
  bool string(json::string_t& v) { return scalar(std::move(v)); }
  bool binary(json::binary_t& v) { return scalar(std::move(v)); }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) {
    // Tested before open raises the depth: in {"args":{"bytes":[1,2]}} as a Call, depth is 2 with
    // the arguments object on top.
    bool bytes_argument = !packing_ && in_args() && key_ == "bytes";
    if (!open(json::value_t::array)) return false;
    if (bytes_argument && depth_ <= kMaxDepth) {
      // Not built yet: the elements go into a byte buffer instead.
      stack_.pop_back();
      packing_ = true;
      packed_.clear();
    }
    return true;
  }

  bool key(json::string_t& k) {
    if (depth_ > kMaxDepth) return true;
    if (stack_.size() == 1) top_key_ = k;
    if (stack_.size() == args_level_) key_ = k;
    // The member is created null now and filled by the next value; a repeated key reuses it, so
    // the last value wins.
    object_element_ = &(*stack_.back())[k];
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() {
    if (packing_) {
      packing_ = false;
      --depth_;
      // No key is read while packing, so object_element_ still points at the bytes slot and add
      // overwrites the empty array there.
      add(json::binary(std::move(packed_)));
      packed_ = {};
      return true;
    }
    return close();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  const std::size_t args_level_;
  const bool whole_call_;
  std::vector<json*> stack_;
  json* object_element_ = nullptr;
  std::size_t depth_ = 0;
  std::string top_key_;
  std::string key_;  // the argument being read
  bool packing_ = false;
  std::vector<std::uint8_t> packed_;

  bool in_args() const {
    return stack_.size() == args_level_ && depth_ == args_level_ && stack_.back()->is_object() &&
           (!whole_call_ || top_key_ == "args");
  }

  bool pack(std::uint8_t b) {
    packed_.push_back(b);
    return true;
  }

  // Something other than a small integer inside `bytes`: it becomes an
  // ordinary array, and the argument reader names the offending element.
  void unpack() {
    packing_ = false;
    json array = json::array();
    auto& items = array.get_ref<json::array_t&>();
    items.reserve(packed_.size());
    for (std::uint8_t b : packed_) items.emplace_back(json::number_unsigned_t(b));
    packed_ = {};
    // e.g. [1,2,300]: 300 unpacks [1,2] into the slot and onto the stack, so it and later elements
    // append normally and end_array closes it.
    stack_.push_back(add(std::move(array)));
  }

  json* add(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    if (stack_.back()->is_array()) {
      auto& items = stack_.back()->get_ref<json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *object_element_ = std::move(value);
    return object_element_;
  }

  template <class V>
  bool scalar(V&& v) {
    if (packing_) unpack();
    if (depth_ > kMaxDepth) return true;
    add(json(std::forward<V>(v)));
    return true;
  }

  bool open(json::value_t type) {
    if (packing_) unpack();
    ++depth_;
    if (depth_ > kMaxDepth) {
      // Left out, only counted, so the rest of the call (its id above all)
      // is still read.
      if (!too_deep) too_deep = in_args_path() ? key_ : std::string();
      return true;
    }
    stack_.push_back(add(json(type)));
    return true;
  }

  bool in_args_path() const {
    return stack_.size() >= args_level_ && stack_[args_level_ - 1]->is_object() &&
           (!whole_call_ || top_key_ == "args");
  }

  bool close() {
    if (depth_ > kMaxDepth) {
      --depth_;
      return true;
    }
    --depth_;
    stack_.pop_back();
    return true;
  }
};

}  // namespace

Parsed parse(std::string_view text, Shape shape) {
  Builder builder(shape);
  // parse_error returns false, so the parse stops at the first syntax error and the value is
  // discarded, though too_deep is still passed on.
  bool ok = json::sax_parse(text.data(), text.data() + text.size(), &builder);
  Parsed out;
  out.value = ok ? std::move(builder.root) : json(json::value_t::discarded);
  out.too_deep = std::move(builder.too_deep);
  return out;
}

// e.g. key "doc" and command "save" give "invalid args `doc` for command `save`: nested more than
// 512 levels deep".
std::string too_deep_message(const std::string& key, const std::string& command) {
  std::string detail = "nested more than " + std::to_string(kMaxDepth) + " levels deep";
  if (key.empty()) return "invalid request for command `" + command + "`: " + detail;
  return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

}  // namespace quarvel::bridge_request

// A JSON document written straight as text, for info --json.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrel::tool {

// The JSON document, written straight as text, in the layout nlohmann's
// dump(2) gives a tree (two spaces a level, "key": value, "{}" and "[]" for
// empty ones): the text scripts and tests have always read, made without
// building the tree first, which cost several times the reading of the disc.
class JsonText {
  using json = nlohmann::ordered_json;

 public:
  explicit JsonText(std::string &out) : out_(out) {}

  JsonText &key(std::string_view name) {
    item();
    quoted(name);
    out_ += ": ";
    after_key_ = true;
    return *this;
  }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void null() {
    item();
    out_ += "null";
  }
  void boolean(bool value) {
    item();
    out_ += value ? "true" : "false";
  }
  template <typename Integer>
  requires std::is_integral_v<Integer>
  void number(Integer value) {
    item();
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out_.append(text, end);
  }
  // A double as the tree writes one: its shortest text that reads back the
  // same, with ".0" when it is whole (the tree's own conversion, without a
  // tree), or null for no number.
  void number(double value) {
    item();
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char text[64];
    out_.append(text, nlohmann::detail::to_chars(text, text + sizeof text, value));
  }
  void string(std::string_view text) {
    item();
    quoted(text);
  }
  void string_or_null(const std::optional<std::string> &text) {
    if (text)
      string(*text);
    else
      null();
  }
  template <typename Integer>
  void numbers(const std::vector<Integer> &values) {
    begin_array();
    for (const Integer value : values) number(value);
    end_array();
  }
  void strings(const std::vector<std::string> &values) {
    begin_array();
    for (const std::string &value : values) string(value);
    end_array();
  }

 private:
  void quoted(std::string_view text) {
    // Printable ASCII without quotes or backslashes stands as it is; anything
    // else (escapes, bytes from the disc that are not UTF-8) as the tree
    // writes it, U+FFFD for a byte that is not.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
    } else {
      out_ += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  // What comes before a value or a key: nothing after a key; in a container,
  // a comma after the one before, a new line and the indentation.
  void item() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (open_.empty()) return;
    out_ += open_.back() ? ",\n" : "\n";
    open_.back() = 1;
    out_.append(2 * open_.size(), ' ');
  }
  void open(char bracket) {
    item();
    out_ += bracket;
    open_.push_back(0);
  }
  void close(char bracket) {
    const bool had_items = open_.back();
    open_.pop_back();
    if (had_items) {
      out_ += '\n';
      out_.append(2 * open_.size(), ' ');
    }
    out_ += bracket;
  }

  std::string &out_;
  std::vector<char> open_;  // per open container: whether it has an item yet
  bool after_key_ = false;
};

}  // namespace kestrel::tool

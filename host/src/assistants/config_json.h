#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// JSON for other programs' configuration files: objects keep their key order,
// numbers keep the text they were written with, and the writer lays the value
// out the one way the assistants' files get written.
namespace corvane::assistants::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  // Number: its text as written. String: the decoded UTF-8.
  std::string text;
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object: keys unique, in order

  static Value object();
  static Value string(std::string s);
  static Value array(std::vector<Value> items);

  bool is_object() const { return kind == Kind::Object; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }

  // The member's value, none when the key is absent (or this is no object).
  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  // Gives an existing key the value in place, or appends the key.
  void set(std::string_view key, Value value);
};

struct Member {
  std::string key;
  Value value;
};

// Strict JSON of valid UTF-8 text: one value, white space around it, nothing
// else (a byte-order mark included). A key given twice keeps the place of its
// first occurrence and the value of its last. Arrays and objects may nest
// `max_depth` deep. The error describes the fault and names its line and
// column.
std::expected<Value, std::string> parse(std::string_view text, std::size_t max_depth = 128);

// Each member and element on a line of its own, two blanks per level, ": "
// after keys, "{}" and "[]" when empty, numbers as they were read, no final
// line feed. Strings escape '"', '\' and the control characters; everything
// else is written as it is.
std::string write_pretty(const Value& value);

}  // namespace corvane::assistants::json

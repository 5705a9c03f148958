#include "assistants/config_json.h"

#include <cstdint>
#include <unordered_map>

#include "platform/text.h"

namespace corvane::assistants::json {

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value* Value::find(std::string_view key) {
  if (kind != Kind::Object) return nullptr;
  for (auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

const Value* Value::find(std::string_view key) const { return const_cast<Value*>(this)->find(key); }

void Value::set(std::string_view key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members.push_back({std::string(key), std::move(value)});
}

namespace {

struct Fault {
  std::string what;
  std::size_t at;  // byte offset
};

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  std::expected<Value, Fault> document() {
    if (s_.starts_with("\xEF\xBB\xBF")) return std::unexpected(Fault{"a byte-order mark is not allowed", 0});
    skip_space();
    auto v = value(0);
    if (!v) return v;
    skip_space();
    if (i_ < s_.size()) return fault("trailing characters after the value");
    return v;
  }

 private:
  std::unexpected<Fault> fault(std::string what) const { return std::unexpected(Fault{std::move(what), i_}); }

  std::unexpected<Fault> end_or(std::string what) const {
    return fault(i_ >= s_.size() ? "unexpected end of the text" : std::move(what));
  }

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::expected<Value, Fault> value(std::size_t depth) {
    if (i_ >= s_.size()) return end_or("");
    const char c = s_[i_];
    Value v;
    if (c == '{' || c == '[') {
      if (depth >= max_depth_) return fault("nesting deeper than " + std::to_string(max_depth_) + " levels");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      auto str = string();
      if (!str) return std::unexpected(str.error());
      return Value::string(std::move(*str));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    if (literal("true") || literal("false")) {
      v.kind = Kind::Bool;
      v.boolean = c == 't';
      return v;
    }
    if (literal("null")) return v;
    return fault("expected a value");
  }

  std::expected<Value, Fault> number() {
    const std::size_t start = i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return end_or("invalid number");
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return end_or("invalid number");
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return end_or("invalid number");
    }
    Value v;
    v.kind = Kind::Number;
    v.text = std::string(s_.substr(start, i_ - start));
    return v;
  }

  std::expected<char32_t, Fault> hex4() {
    if (i_ + 4 > s_.size()) return fault("unexpected end of the text");
    char32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_];
      int d = -1;
      if (h >= '0' && h <= '9') d = h - '0';
      else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      if (d < 0) return fault("invalid \\u escape");
      cp = cp * 16 + static_cast<char32_t>(d);
      ++i_;
    }
    return cp;
  }

  std::expected<std::string, Fault> string() {
    ++i_;  // the opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) return fault("unexpected end of the text");
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) return fault("control character inside a string");
      if (static_cast<unsigned char>(c) >= 0x80) {
        const std::size_t n = platform::utf8_sequence_length(s_, i_);
        if (n == 0) return fault("invalid UTF-8 inside a string");
        out += s_.substr(i_, n);
        i_ += n;
        continue;
      }
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return fault("unexpected end of the text");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) return fault("lone trailing surrogate in a \\u escape");
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return fault("lone leading surrogate in a \\u escape");
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fault("lone leading surrogate in a \\u escape");
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          platform::append_utf8(out, *cp);
          break;
        }
        default:
          --i_;
          return fault("invalid escape");
      }
    }
  }

  std::expected<Value, Fault> array(std::size_t depth) {
    ++i_;
    Value v = Value::array({});
    skip_space();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return v;
    }
    for (;;) {
      skip_space();
      auto item = value(depth);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return v;
      }
      return end_or("expected `,` or `]`");
    }
  }

  std::expected<Value, Fault> object(std::size_t depth) {
    ++i_;
    Value v = Value::object();
    std::unordered_map<std::string, std::size_t> index;  // key -> place in members
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return v;
    }
    for (;;) {
      skip_space();
      if (i_ >= s_.size() || s_[i_] != '"') return end_or("expected a string key");
      auto key = string();
      if (!key) return std::unexpected(key.error());
      skip_space();
      if (i_ >= s_.size() || s_[i_] != ':') return end_or("expected `:`");
      ++i_;
      skip_space();
      auto item = value(depth);
      if (!item) return item;
      if (auto it = index.find(*key); it != index.end()) {
        v.members[it->second].value = std::move(*item);
      } else {
        index.emplace(*key, v.members.size());
        v.members.push_back({std::move(*key), std::move(*item)});
      }
      skip_space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return v;
      }
      return end_or("expected `,` or `}`");
    }
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t i_ = 0;
};

// "line L column C", both from 1; columns count characters, not bytes.
std::string position(std::string_view text, std::size_t at) {
  std::size_t line = 1, column = 1;
  for (std::size_t k = 0; k < at && k < text.size(); ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

void write_string(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Value& v, std::size_t level) {
  const auto indent = [&](std::size_t n) { out.append(2 * n, ' '); };
  switch (v.kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Kind::Number: out += v.text; return;
    case Kind::String: write_string(out, v.text); return;
    case Kind::Array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        indent(level + 1);
        write_value(out, v.items[k], level + 1);
        out += k + 1 < v.items.size() ? ",\n" : "\n";
      }
      indent(level);
      out += ']';
      return;
    case Kind::Object:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        indent(level + 1);
        write_string(out, v.members[k].key);
        out += ": ";
        write_value(out, v.members[k].value, level + 1);
        out += k + 1 < v.members.size() ? ",\n" : "\n";
      }
      indent(level);
      out += '}';
      return;
  }
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text, std::size_t max_depth) {
  auto v = Parser(text, max_depth).document();
  if (!v) return std::unexpected(v.error().what + " at " + position(text, v.error().at));
  return std::move(*v);
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

}  // namespace corvane::assistants::json

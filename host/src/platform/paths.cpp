#include "platform/paths.h"

#include <cctype>

namespace corvane::platform {

namespace {

bool is_sep(PathStyle style, char c) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

bool is_drive(std::string_view p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

// A parsed path: its prefix (Windows drive or UNC/verbatim head), whether a root
// follows, and its components.
struct Parsed {
  std::string prefix;
  bool root = false;
  std::vector<std::string_view> parts;
};

// Length of a Windows prefix ("C:", "\\server\share", "\\?\...").
std::size_t prefix_length(PathStyle style, std::string_view p) {
  if (style != PathStyle::Windows) return 0;
  if (p.size() >= 2 && is_sep(style, p[0]) && is_sep(style, p[1])) {
    // "\\?\C:" verbatim drive or "\\server\share" (also "\\?\UNC\server\share").
    std::size_t i = 2;
    int names = 0;
    const int wanted = 2;
    while (i < p.size() && names < wanted) {
      std::size_t j = i;
      while (j < p.size() && !is_sep(style, p[j])) ++j;
      ++names;
      i = j;
      if (names < wanted && i < p.size()) ++i;
    }
    return i;
  }
  if (is_drive(p)) return 2;
  return 0;
}

Parsed parse(PathStyle style, std::string_view p) {
  Parsed r;
  const std::size_t pre = prefix_length(style, p);
  r.prefix = std::string(p.substr(0, pre));
  if (style == PathStyle::Windows && pre == 2 && is_drive(r.prefix)) {
    r.prefix[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r.prefix[0])));
  }
  std::size_t i = pre;
  if (i < p.size() && is_sep(style, p[i])) r.root = true;
  if (pre > 2 && !is_drive(r.prefix)) r.root = true;  // UNC and verbatim prefixes carry a root
  bool first = true;
  while (i < p.size()) {
    while (i < p.size() && is_sep(style, p[i])) ++i;
    std::size_t j = i;
    while (j < p.size() && !is_sep(style, p[j])) ++j;
    if (j > i) {
      std::string_view part = p.substr(i, j - i);
      // "." is dropped except as the leading component of a relative path.
      if (part != "." || (first && !r.root && r.prefix.empty())) r.parts.push_back(part);
      first = false;
    }
    i = j;
  }
  return r;
}

}  // namespace

std::string join_path(PathStyle style, std::string_view a, std::string_view b) {
  std::string out(a);
  const bool bare_drive = style == PathStyle::Windows && a.size() == 2 && is_drive(a);
  if (!a.empty() && !is_sep(style, a.back()) && !bare_drive) out += style == PathStyle::Windows ? '\\' : '/';
  out += b;
  return out;
}

std::vector<std::string> split_path_list(PathStyle style, std::string_view list) {
  std::vector<std::string> out;
  std::string current;
  if (style == PathStyle::Posix) {
    for (char c : list) {
      if (c == ':') {
        out.push_back(std::move(current));
        current.clear();
      } else {
        current += c;
      }
    }
    out.push_back(std::move(current));
    return out;
  }
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(std::move(current));
  return out;
}

bool is_absolute_path(PathStyle style, std::string_view path) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  const Parsed p = parse(style, path);
  return !p.prefix.empty() && p.root;
}

bool same_path(PathStyle style, std::string_view a, std::string_view b) {
  const Parsed x = parse(style, a), y = parse(style, b);
  return x.prefix == y.prefix && x.root == y.root && x.parts == y.parts;
}

std::optional<std::string> parent_path(PathStyle style, std::string_view path) {
  std::size_t end = path.size();
  const std::size_t pre = prefix_length(style, path);
  // Drop trailing separators, but never the root.
  while (end > pre + 1 && is_sep(style, path[end - 1])) --end;
  std::size_t root_end = pre;
  if (root_end < path.size() && is_sep(style, path[root_end])) ++root_end;
  if (end <= root_end) return std::nullopt;  // a bare root, drive or prefix
  std::size_t cut = end;
  while (cut > root_end && !is_sep(style, path[cut - 1])) --cut;
  if (cut == root_end) return std::string(path.substr(0, root_end));
  std::size_t keep = cut;
  while (keep > root_end && is_sep(style, path[keep - 1])) --keep;
  return std::string(path.substr(0, keep));
}

std::string file_name(PathStyle style, std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && is_sep(style, path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_sep(style, path[start - 1])) --start;
  const std::size_t pre = prefix_length(style, path);
  if (start < pre) start = pre;
  if (start >= end) return {};
  std::string name(path.substr(start, end - start));
  return name == "." || name == ".." ? std::string() : name;
}

std::string with_extension(PathStyle style, std::string_view path, std::string_view ext) {
  const std::string name = file_name(style, path);
  std::size_t end = path.size();
  while (end > 0 && is_sep(style, path[end - 1])) --end;
  const std::size_t name_start = end - name.size();
  const std::size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string out(path.substr(0, name_start));
  out += stem;
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

std::string executable_name(PathStyle style, std::string_view name) {
  std::string out(name);
  if (style == PathStyle::Windows) out += ".exe";
  return out;
}

}  // namespace corvane::platform

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The path rules of a platform. The rules are pure text functions so that both
// styles can be tested anywhere; the running build uses kNativeStyle.
enum class PathStyle { Posix, Windows };

inline constexpr PathStyle kNativeStyle = PathStyle::Posix;

// Joins two paths: a separator goes between them unless the first is empty,
// already ends with a separator, or (Windows) is a bare drive such as "C:".
std::string join_path(PathStyle style, std::string_view a, std::string_view b);

// Splits a path list such as PATH. POSIX: entries separated by ':'. Windows:
// entries separated by ';', a double-quoted stretch may hold ';' and the quotes
// are dropped. Empty entries are kept.
std::vector<std::string> split_path_list(PathStyle style, std::string_view list);

// POSIX: begins with '/'. Windows: a drive with a root ("C:\x"), or a UNC or
// verbatim prefix ("\\server\share", "\\?\C:\x").
bool is_absolute_path(PathStyle style, std::string_view path);

// Compares two paths component by component as written: repeated and trailing
// separators and "." components are ignored; on Windows "\" and "/" are both
// separators and the drive letter's case does not count.
bool same_path(PathStyle style, std::string_view a, std::string_view b);

// The path without its last component; none for a bare root or drive. A bare
// file name gives the empty path.
std::optional<std::string> parent_path(PathStyle style, std::string_view path);

// The last component, or empty when the path ends at a root.
std::string file_name(PathStyle style, std::string_view path);

// The path with the extension of its file name replaced by `ext`, or `ext`
// appended after a dot when the name has no extension.
std::string with_extension(PathStyle style, std::string_view path, std::string_view ext);

// The file name of the program `name`: "name.exe" on Windows, "name" on POSIX.
std::string executable_name(PathStyle style, std::string_view name);

}  // namespace corvane::platform

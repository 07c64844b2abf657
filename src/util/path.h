#pragma once

#include <string>
#include <string_view>

// Lexical operations on slash-separated paths. They never touch the file system, so a symbolic
// link followed by ".." is not resolved the way the kernel would resolve it.
namespace qel::path {

// Everything before the last slash of the cleaned path: "." when there is no slash, "/" for an
// entry directly under the root.
std::string dir(std::string_view path);

// The last element of the cleaned path: "deployment.yml" for "/etc/qel/deployment.yml"; empty for
// an empty path.
std::string base(std::string_view path);

bool isAbsolute(std::string_view path);

// first and second joined with one slash and cleaned; an empty part is left out, and two empty
// parts give the empty path.
std::string join(std::string_view first, std::string_view second);

// A path written in the file base: itself when it is absolute, else taken relative to the
// directory of base.
std::string resolveRelative(const std::string& base, const std::string& path);

// Pieces open to the tests.
namespace detail {

// The shortest equivalent path: repeated slashes collapse, "." elements vanish, an element followed
// by ".." vanishes with it, ".." directly under the root vanishes, and a trailing slash goes. The
// empty path becomes ".".
std::string clean(std::string_view path);

}  // namespace detail

}  // namespace qel::path

// Lexical path handling with "/" separators: join with cleaning, directory and base name. The one
// place that says where a path's directory ends and its last element begins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostravel::text {

// The shortest equivalent path: repeated separators become one, "." elements go, each ".." goes
// with the element before it (a leading ".." of an absolute path goes alone, of a relative path
// stays), no trailing separator; "." for an empty result.
std::string CleanPath(std::string_view p);
// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string JoinPath(const std::vector<std::string_view>& elems);
// A path cut after its last separator, nothing cleaned: dir keeps that separator ("" when there is
// none), name is what follows it ("" when the path ends in a separator). dir + name is the path.
// For the system's own use of a path: after a symbolic link ".." must keep meaning what the
// system says, so the directory of a path to be opened is never cleaned.
struct PathParts {
  std::string_view dir;
  std::string_view name;

  // The directory the system looks in for name: dir, or "." when there is none.
  std::string DirToOpen() const { return dir.empty() ? std::string(".") : std::string(dir); }
};
PathParts SplitPath(std::string_view p);

// SplitPath's dir, cleaned; "." when there is none.
std::string DirPath(std::string_view p);
// The last element, trailing separators removed; "." for an empty path, "/" for only separators.
std::string BasePath(std::string_view p);

}  // namespace ostravel::text

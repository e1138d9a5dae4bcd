// Lexical path handling with "/" separators: join with cleaning, directory and base name.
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
// Everything before the last separator, cleaned; "." when there is none.
std::string DirPath(std::string_view p);
// The last element, trailing separators removed; "." for an empty path, "/" for only separators.
std::string BasePath(std::string_view p);

}  // namespace ostravel::text

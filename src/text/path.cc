/*
 * Lexical operations on "/"-separated paths. CleanPath rebuilds a path one element at a time, and
 * JoinPath and DirPath pass their result through it; SplitPath and BasePath only cut the input and
 * never clean it.
 */
#include "text/path.h"

namespace ostravel::text {

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  // out[0, floor) is never removed by "..": the root, or leading ".." elements of a relative path.
  size_t floor = out.size();
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
      continue;
    }
    size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view elem = p.substr(i, end - i);
    i = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > floor) {
        // Drop the last element and the separator before it.
        size_t cut = out.size();
        while (cut > floor && out[cut - 1] != '/') --cut;
        // Only text above floor can be removed. "/a/.." gives "/" and "../a/.." gives "..",
        // because the cut stops at floor and takes the separator before the element only if that
        // separator lies above floor.
        if (cut > floor) --cut;
        out.resize(cut);
      } else if (!rooted) {
        // A ".." in a relative path that has nothing left to drop is kept and raises floor, so
        // "a/../../b" gives "../b".
        if (!out.empty()) out.push_back('/');
        out += "..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1 : 0)) out.push_back('/');
    out.append(elem);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(const std::vector<std::string_view>& elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back('/');
    joined.append(e);
  }
  // Checked here because CleanPath would turn an empty join into ".".
  if (joined.empty()) return "";
  return CleanPath(joined);
}

PathParts SplitPath(std::string_view p) {
  // npos plus one wraps to 0, so "a/b/c" gives dir "a/b/" and name "c", and "c" gives dir "" and
  // name "c".
  const size_t cut = p.rfind('/') + 1;  // 0 when there is no separator
  return {p.substr(0, cut), p.substr(cut)};
}

std::string DirPath(std::string_view p) {
  return CleanPath(SplitPath(p).dir);
}

std::string BasePath(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  const size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

}  // namespace ostravel::text

#pragma once

#include <string>

namespace zandrel {

// The path with a separator at its end: the one that it has there, or else the first that occurs in it, or else "\".
inline std::string AppendPathSeparatorOrBackslash(std::string path) {
  if (path.ends_with('/') || path.ends_with('\\')) return path;
  const size_t first = path.find_first_of("/\\");
  const char separator = first == std::string::npos ? '\\' : path[first];
  return path + separator;
}

}  // namespace zandrel

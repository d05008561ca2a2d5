#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel {

// What a name is for, as a server and a portal check it.
enum class NameKind : int {
  kService = 1,        // Letters, digits and "_".
  kServerFolder = 2,   // The same.
  kPortalFolder = 16,  // Anything but \ / : * ? " < > | and control characters.
};

// The most characters that a name of any kind may have.
inline constexpr size_t kMaxNameCharacters = 120;

// The characters of `name` that a name of this kind may not hold, each once, in the order in which they first
// appear; empty when the name is good. A character beyond ASCII is refused whole, not byte by byte.
std::string GetInvalidCharsInName(std::string_view name, NameKind kind);

}  // namespace zandrel

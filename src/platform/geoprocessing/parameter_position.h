#pragma once

#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace zandrel {

// Where a parameter stands in its tool's list, and the name that stands there. A tool reads a value by its position
// (`GetTextValue(values, kService)`) and declares the parameter with the same position, so the number and the name are
// one declaration; a tool's parameter list is refused when a position is not its place.
struct ParameterPosition {
  int index;
  std::string_view name;

  constexpr operator int() const { return index; }  // NOLINT(google-explicit-constructor): it is read as an index.
  friend constexpr bool operator==(const ParameterPosition&, const ParameterPosition&) = default;
};

// E_UNEXPECTED, with a message that names `tool`, when a position of the list is not its place or a name is given
// twice: the one would read another parameter's value, and the other hides one of them.
HRESULT CheckPositions(std::string_view tool, const std::vector<ParameterPosition>& positions);

}  // namespace zandrel

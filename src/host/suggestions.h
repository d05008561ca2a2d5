#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

// "Did you mean A, B or C?" with the known names that are nearest to `name`. Empty when none is known.
std::string SuggestNames(std::string_view name, std::vector<std::string> known);

}  // namespace zandrel

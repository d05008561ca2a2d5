#pragma once

#include <fmt/core.h>

#include <string>

namespace zandrel {

// The library's own texts, from string_table.inc.
enum class StringId {
#define STRING(name, id, text) name = (id),
#include "resources/string_table.inc"
#undef STRING
};

// Empty for an ID that the table lacks.
std::string LoadString(StringId id);

// The text with its arguments in place. Every "{}" of the text must be given one.
template <class... Args>
std::string FormatString(StringId id, const Args&... args) {
  return fmt::vformat(LoadString(id), fmt::make_format_args(args...));
}

}  // namespace zandrel

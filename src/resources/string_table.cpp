/*
 * Expands string_table.inc into one switch, where two entries with the same number would not
 * compile.
 */
#include "resources/string_table.h"

namespace zandrel {

std::string LoadString(StringId id) {
  switch (id) {
#define STRING(name, number, text) \
  case StringId::name:             \
    return text;
#include "resources/string_table.inc"
#undef STRING
  }
  return {};
}

}  // namespace zandrel

/*
 * Splits dotted names from the right, so that missing qualifiers leave the leading parts empty,
 * and compares tables by their last part alone.
 */
#include "platform/geodatabase/dataset_name.h"

#include <initializer_list>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Fills the parts from the last to the first, which takes whatever is left.
void SplitFromTheEnd(std::string_view name, std::initializer_list<std::string*> parts) {
  for (std::string* part : parts) {
    // The last part takes the remainder, dots included, because npos + 1 wraps to 0. The table
    // name "a.b.c.d" gives the table "d", the owner "c" and the database "a.b".
    const size_t dot = part == *std::rbegin(parts) ? std::string_view::npos : name.rfind('.');
    *part = name.substr(dot + 1);
    if (dot == std::string_view::npos) return;
    name = name.substr(0, dot);
  }
}

}  // namespace

NameParts ParseTableName(std::string_view name) {
  NameParts parts;
  SplitFromTheEnd(name, {&parts.table, &parts.owner, &parts.database});
  return parts;
}

NameParts ParseColumnName(std::string_view name) {
  NameParts parts;
  SplitFromTheEnd(name, {&parts.column, &parts.table, &parts.owner, &parts.database});
  return parts;
}

bool IsSameDataset(std::string_view a, std::string_view b) {
  return EqualsNoCase(ParseTableName(a).table, ParseTableName(b).table);
}

}  // namespace zandrel

/*
 * Picks the first suitable text field in the table's own field order; the area and length indexes
 * are looked up once, before the loop.
 */
#include "platform/mapping/services/display_field.h"

namespace zandrel {

namespace MapX {

std::string GetDefaultDisplayField(const Table& table) {
  const int area = table.AreaIndex();
  const int length = table.LengthIndex();
  const Fields& fields = table.GetFields();
  for (int index = 0; index < static_cast<int>(fields.size()); ++index) {
    if (fields[index].type == FieldType::kString && index != area && index != length) return fields[index].name;
  }
  return "";
}

}  // namespace MapX
}  // namespace zandrel

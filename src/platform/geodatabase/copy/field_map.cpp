/*
 * Pairs the fields of two tables once, so that each row of a copy can then be moved across by
 * index alone. A map fits only the field orders that it was built from.
 */
#include "platform/geodatabase/copy/field_map.h"

#include <algorithm>

#include "platform/geodatabase/dates.h"

namespace zandrel {

FieldMap SetupFieldMap(const Fields& source, const Fields& target) {
  FieldMap map;
  const auto pair = [&](int from, int to) {
    const auto taken = [&](const FieldMapping& each) { return each.source == from || each.target == to; };
    if (from < 0 || to < 0 || std::ranges::any_of(map, taken)) return;
    map.push_back({from, to, source[from].type == FieldType::kDate && target[to].type == FieldType::kString});
  };
  // A field that is already paired is skipped, so an earlier rule wins: geometry, then names, then
  // aliases.
  pair(FindField(source, FieldType::kGeometry), FindField(target, FieldType::kGeometry));
  for (int i = 0; i < std::ssize(source); ++i) pair(i, FindField(target, source[i].name));
  for (int i = 0; i < std::ssize(target); ++i) pair(FindField(source, target[i].AliasName()), i);
  return map;
}

void CopyRowBuffer(Row& source, Row& target, const FieldMap& map) {
  for (const auto& [from, to, date_to_text] : map) {
    // A null date holds no number, so it is swapped like any other value.
    if (const auto* date = date_to_text ? std::get_if<int64_t>(&source[from]) : nullptr) {
      target[to] = FormatIsoDate(*date);
    } else {
      target[to].swap(source[from]);
    }
  }
}

}  // namespace zandrel

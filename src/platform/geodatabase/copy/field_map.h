#pragma once

#include <vector>

#include "platform/geodatabase/field.h"

namespace zandrel {

struct FieldMapping {
  int source = 0;
  int target = 0;
  bool date_to_text = false;
};

using FieldMap = std::vector<FieldMapping>;

// Pairs fields by name, qualifiers aside, and the two geometry fields whatever their names. A target field without a
// namesake takes the source field that its alias names, which is how `FieldChecker` leaves a renamed one.
FieldMap SetupFieldMap(const Fields& source, const Fields& target);

// Swaps the mapped values into `target`, which has a place for each of its fields. Copying would cost an allocation for
// each text, so `source` is left with values of no meaning.
void CopyRowBuffer(Row& source, Row& target, const FieldMap& map);

}  // namespace zandrel

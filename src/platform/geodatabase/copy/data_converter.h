#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/geodatabase/table.h"

namespace zandrel {

struct ITrackCancel;

struct Conversion {
  // With `sub_fields`, the new table has only those fields, and the object ID and the shape.
  QueryFilter filter;
  // The source's fields, all of them and in their order, as the new table is to have them: renamed, retyped, or with
  // another spatial reference. An object ID that is retyped to an integer keeps its values. Empty takes them as they
  // are. Either way `FieldChecker` has the last word on the names.
  Fields fields;
  std::string feature_dataset;
  // If set, only the rows for which it is true are copied.
  std::function<bool(const Row&)> accept;
  ITrackCancel* cancel = nullptr;
};

struct ConversionResult {
  TablePtr table;
  std::vector<int64_t> rejected_rows;  // Source object IDs of the rows that the new table refused.
};

// Copies a table or feature class into a new one, streaming. Domains come along into a geodatabase, and object IDs and
// GlobalIDs keep their values wherever the format can hold them.
HRESULT ConvertTable(Table& source, Workspace& target, std::string_view name, const Conversion& conversion,
                     ConversionResult& result);

}  // namespace zandrel

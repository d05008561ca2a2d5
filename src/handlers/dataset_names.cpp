/*
 * Orders two datasets by a chain of keys, where a later key decides only when the earlier ones
 * tie.
 */
#include "handlers/dataset_names.h"

#include "platform/framework/text/text.h"

namespace zandrel {

bool DatasetNameLess::operator()(const HandlerDatasetName& a, const HandlerDatasetName& b) const {
  if (a.IsFeatureClass() != b.IsFeatureClass()) return a.IsFeatureClass();
  if (a.IsFeatureClass() && a.geometry_type != b.geometry_type) return a.geometry_type < b.geometry_type;
  const LessNoCase less;
  // The names are compared both ways: when neither is less, as with "Roads" and "ROADS", the type
  // decides.
  if (less(a.name.name, b.name.name)) return true;
  if (less(b.name.name, a.name.name)) return false;
  return static_cast<int>(a.name.type) < static_cast<int>(b.name.type);
}

}  // namespace zandrel

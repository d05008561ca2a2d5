/*
 * Counts a manifest's databases as copied or read in place, lets ZandrelHelper sum the flags up as
 * a word, and turns that word back into the enum through the same texts that DataReferenceModeText
 * gives.
 */
#include "publishing/sdmapping/data_reference_mode.h"

#include <vector>

#include "module/display_texts.h"

namespace zandrel {

std::string_view DataReferenceModeText(DataReferenceMode mode) {
  switch (mode) {
    case DataReferenceMode::kReference:
      return "Reference";
    case DataReferenceMode::kMixed:
      return "Mixed";
    case DataReferenceMode::kValue:
      return "Value";
  }
  return {};
}

DataReferenceMode DataReferenceModeOf(const ServiceManifest& manifest) {
  std::vector<bool> by_reference;
  for (const DatabaseElement& database : manifest.databases) by_reference.push_back(database.by_reference);
  const std::string_view mode = ZandrelHelper::GetDataReferenceMode(by_reference);
  for (const DataReferenceMode known : {DataReferenceMode::kValue, DataReferenceMode::kMixed}) {
    if (mode == DataReferenceModeText(known)) return known;
  }
  // Any word other than "Value" or "Mixed" ends here, so by reference is also the fallback.
  return DataReferenceMode::kReference;
}

}  // namespace zandrel

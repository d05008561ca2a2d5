#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/geodatabase/field_checker.h"
#include "publishing/mapservice/data/map_service_data.h"

// The names that the copies of a relational feature service's tables take in the managed geodatabase: the service's
// name, "_" and the dataset's name, within a length that is counted in bytes of UTF-8 and cut only between characters.
// They are given while each database's copy is described, on the way that a feature service published through the
// portal takes.
namespace zandrel {

struct RenamingOptions {
  int max_length = -1;  // In bytes; -1 when the server sets none.
  bool prefix_with_service_name = true;
};

// From the server properties "prefixDatasetsWithServiceName" (a boolean) and "datasetMaxNameLength" (an integer of at
// least 35). Only a feature service on the relational back end published through the portal is renamed.
HRESULT GetDatasetRenamingOptions(const MapServiceData& data, RenamingOptions& options);

// Gives each dataset of the list its new target name. A dataset whose name cannot be made keeps its target name.
HRESULT PrefixDatasetsWithServiceName(const MapServiceData& data, std::vector<ReplicaDataset>& datasets,
                                      int max_length);

// The names given so far in one database, by type key: tables, feature classes and relationship classes share one.
using UsedNames = std::set<std::string>;

// The new name of one dataset: validated for the managed geodatabase, and made to differ from the names given so far
// with a number in place of its last two characters. E_FAIL after 100 clashes.
HRESULT RenameDataset(const FieldChecker& checker, UsedNames& used, int max_length, std::string_view service_name,
                      std::string_view dataset_name, DatasetType type, std::string& new_name);

// The longest start of the text that has at most `max_bytes` bytes and ends between characters. E_FAIL when not even
// the first character fits.
HRESULT ShortenToUtf8Size(std::string_view text, int max_bytes, std::string& shortened);

}  // namespace zandrel

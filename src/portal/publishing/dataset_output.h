#pragma once

#include <string_view>
#include <vector>

#include "platform/framework/data/property_set.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/json/row_json.h"

// Datasets as text: their descriptions for the log, and their rows as JSON.
namespace zandrel::PortalUtils {

// One log entry, with a line for each dataset.
void LogDatasetsToPublish(const ServerLogger& log, LogLevel level, std::string_view caption,
                          const std::vector<ReplicaDataset>& datasets);

// For a feature set that stands beside its layer's definition: flat shapes, and no list of fields.
PropertySet MakeQueryOutputOptions();

// Streams the rows that the filter selects, in its output spatial reference, as the member `"<name>":{...}` of an
// object that the caller opens and closes. The options "MaxAllowableOffset" and "NumberOfDigitsAfterDecimal", when
// set, generalize the shapes and round their coordinates.
HRESULT WriteRecordSetJson(const PropertySet& options, const TextSink& sink, std::string_view name, Table& table,
                           const QueryFilter& filter = {});

}  // namespace zandrel::PortalUtils

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/framework/data/property_set.h"
#include "platform/geodatabase/internal/ogr/ogr_support.h"

// A connection to a PostgreSQL database through GDAL, and what PostgreSQL says when it refuses one.
namespace zandrel {

// PostgreSQL reports "...: FATAL:  message", then lines "DETAIL:  ..." and "HINT:  ..." when it has them. Gives its
// message, detail and hint in that order, or nothing when the report is not PostgreSQL's.
std::vector<std::string> PostgresReportParts(std::string_view report);

// How long a connection may take to be made and signed in. Without a limit, a database server that stops answering
// without closing its socket holds the run for good.
inline constexpr std::string_view kConnectSeconds = "10";

HRESULT OpenPostgresDataset(const PropertySet& keywords, GdalDataset& dataset);

}  // namespace zandrel

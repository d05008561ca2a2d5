#pragma once

#include "featureservices/exporters/selection/export_table.h"
#include "platform/framework/data/json.h"

// Finds the tables behind the layers that an export's options ask for. After a failure the list is of no use.
namespace zandrel {

struct MapServerInfo;

// Of a map service with feature access ("CVFS").
HRESULT GetTablesToExportCVFS(const MapServerInfo& map, const JsonObject& options, ExportTableList& list);

// Of a hosted feature service ("Zds"), by its administrative description. The exported layers of a view must all have
// the same spatial filter.
HRESULT GetTablesToExportZdsFS(const JsonObject& service, Workspace& workspace, const JsonObject& options,
                               ExportTableList& list);

}  // namespace zandrel

#pragma once

#include "publishing/mapservice/data/map_service_data.h"

// The publisher's after-extraction step calls this once, after the service configuration was fixed and before the
// service's connections are re-pointed at the server's data. A failure fails that step.
namespace zandrel {

// Copies the file and mobile geodatabases and GeoPackages of a definition whose data came by value into the managed
// geodatabase, and prepares the copies for the service:
// - for a feature service published through the portal, first the extracted data: its sync replica is looked for,
//   editor tracking set up, its dates turned to UTC and its attachments upgraded;
// - each database is copied with a description of its own, recorded in "<extracted>/gvxTables" beside the
//   connection file "targetDatabase.gvx", and its mapping pointed at the copies; a portal feature service's
//   relationship classes then key on GlobalIDs;
// - then GlobalIDs with archiving and replica tracking, or registration as versioned;
// - last, a sync replica that was found is registered over the copies.
// Nothing is done for data by reference, or without a managed geodatabase. A copy that fails leaves no table of its
// own behind; those of databases copied before it stay, and are recorded.
HRESULT ProcessDatabases(MapServiceData& data);

}  // namespace zandrel

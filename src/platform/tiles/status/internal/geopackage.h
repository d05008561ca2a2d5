#pragma once

#include <string_view>

#include "platform/geometry/geometry.h"
#include "platform/tiles/status/internal/status_database.h"

// Makes a status database a GeoPackage, so that its tables open in other programs. The tables are written with plain
// SQL because many processes update them at once, which a vector driver does not allow for. Call these in a
// transaction.
namespace zandrel::geopackage {

// Has no effect on a database that is one already.
HRESULT CreateCatalog(StatusDatabase& database);

// A table gets the key "fid" before `columns`, and a polygon table also "shape". One of that name is replaced.
HRESULT CreateTable(StatusDatabase& database, std::string_view name, std::string_view columns);
HRESULT CreatePolygonTable(StatusDatabase& database, std::string_view name, std::string_view columns,
                           const SpatialReference& reference);

// The value for the "shape" of a polygon table; NULL for a shape that is empty or no polygon.
HRESULT EncodeShape(StatusDatabase& database, std::string_view table, const Geometry& shape, SqlBlob& blob);

}  // namespace zandrel::geopackage

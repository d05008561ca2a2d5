#pragma once

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <memory>
#include <string>

#include "platform/geodatabase/workspace.h"
#include "platform/geometry/gdal_support.h"

// Between the geodatabase's model and GDAL's.
namespace zandrel {

using GdalDataset = GDALDatasetUniquePtr;

enum class Access { kRead, kUpdate };

// Whether this process may change the file: the file itself, and the folder that holds its journal. GDAL's virtual
// files are GDAL's to judge.
bool MayWrite(const std::string& path);
// Only the driver of the kind's format is tried, so that a file's content cannot pick another.
HRESULT OpenDataset(WorkspaceKind kind, const std::string& path, Access access, GdalDataset& dataset);
HRESULT CreateDataset(WorkspaceKind kind, const std::string& path, GdalDataset& dataset);
HRESULT CreateLayer(WorkspaceKind kind, GDALDataset& dataset, const std::string& name, const Fields& fields,
                    const CreateTableOptions& options, OGRLayer*& layer);
HRESULT CreateOgrField(WorkspaceKind kind, OGRLayer& layer, const Field& field);
HRESULT DeleteLayer(GDALDataset& dataset, const std::string& name);
HRESULT ExecuteOgrSql(GDALDataset& dataset, const std::string& statement);

Field FromOgr(WorkspaceKind kind, const OGRFieldDefn& definition);
// A text file's integer columns are written as doubles, which hold every integer up to 2^53.
bool HoldsIntegers(WorkspaceKind kind, const OGRFieldDefn& definition);
GeometryDef FromOgr(OGRwkbGeometryType type, const OGRSpatialReference* reference);
OGRwkbGeometryType ToOgr(const GeometryDef& definition);
// Takes the shape over. No shape gives a null value.
FieldValue AdoptShape(OGRGeometry* shape, const SpatialReference& reference);

OGRField ToOgrDate(int64_t milliseconds);
int64_t FromOgrDate(const OGRField& field);

}  // namespace zandrel

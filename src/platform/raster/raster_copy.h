#pragma once

#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"

namespace zandrel {

// Copies a raster, in its own format, to `target`, which must not exist. A VRT is a mosaic of other rasters: its
// sources are copied beside the copy, into a folder of the copy's base name, and the copy points at them there.
HRESULT CopyRaster(const FileSystemPath& source, const FileSystemPath& target);

// The source rasters that a VRT names, as absolute paths.
HRESULT GetVrtSources(const FileSystemPath& vrt, std::vector<FileSystemPath>& sources);

// Rewrites the VRT's source paths: a source at or below `from` moves to the same place below `to`. The rest stay.
// S_FALSE when none was below `from`.
HRESULT RepairDatasetPaths(const FileSystemPath& vrt, const FileSystemPath& from, const FileSystemPath& to);

}  // namespace zandrel

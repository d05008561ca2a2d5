#pragma once

#include "platform/mapping/definitions/manifest.h"

// The rasters of an image service and the files that describe how it serves them.
namespace zandrel::staging {

struct ImageStaging {
  FileSystemPath staging_folder;
  FileSystemPath staged;      // The raster's place in the in-package folder: "<staging folder>/p310/town.tif".
  bool by_reference = false;  // Nothing is copied.
};

// The raster of the configuration's "Path", and its "DEM" and "ReferenceImage", are copied with GDAL into the
// in-package folder, unless the data-store helper leaves them in place; a VRT, which stands for a mosaic, takes its
// sources along. Each is recorded in the manifest with its source, and for a copy its place. The raster types,
// templates and functions that the configuration names as files go into "auxconfigfiles", which
// "auxfilesinfo.xml" describes (docs/formats.md). The configuration keeps the publisher's paths: the publisher finds
// the copies by the manifest. A raster of a database ("ConnectionString" with "Raster") stays there, and its database
// is recorded by reference. E_FAIL, with nothing written, when the configuration names no raster or one that is not
// there.
HRESULT StageImageService(const ImageStaging& staging, ServiceManifest& manifest);

}  // namespace zandrel::staging

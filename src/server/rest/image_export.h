#pragma once

#include <string>

#include "platform/raster/image_server.h"
#include "server/http/request.h"

namespace zandrel::server {

// The cells of an image service over an extent, at a cell size or an image size, as a GeoTIFF, PNG or JPEG image:
// "bbox" (xmin,ymin,xmax,ymax or JSON; the raster's extent without it), "bboxSR", "imageSR" (the bbox's without it),
// "pixelSize" (a cell size: a number, "x,y" or {"x", "y"}), "size" (width,height; the raster's own cells without
// either), "format" ("tiff", "png" or "jpg") and "f" ("image"). The cells are the raster's nearest ones.
HRESULT ExportImageCells(const ImageServer& image, const Request& request, Response& response);

// The most cells of all bands that one answer gives.
inline constexpr int64_t kMaxExportCells = 25'000'000;

}  // namespace zandrel::server

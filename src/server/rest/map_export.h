#pragma once

#include "server/http/request.h"
#include "server/services/service.h"

namespace zandrel::server {

// A map service's "export": its map drawn over "bbox" ("xmin,ymin,xmax,ymax" in "bboxSR") into an image of "size"
// ("width,height", 400 by 400 by default) at "dpi" (96), projected to "imageSR" (bboxSR's by default), as "format"
// "png", "png32", "png8" or "jpg", "transparent" or over white. It answers the image itself, whatever "f" asks.
HRESULT ExportMapImage(const Service& service, const Request& request, Response& response);

}  // namespace zandrel::server

#pragma once

#include "platform/raster/raster_dataset.h"

class GDALRasterBand;

namespace zandrel {

// GDAL's own statistics are not used, because it saves them in a file beside the user's raster.
HRESULT ComputeBandStatistics(GDALRasterBand& band, RasterStatistics& statistics);

}  // namespace zandrel

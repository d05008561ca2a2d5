#pragma once

#include <string>

#include "platform/framework/data/property_set.h"
#include "platform/raster/raster_dataset.h"

namespace zandrel {

// The server object of an image service. It keeps no file open, and once loaded it may be shared between threads.
class ImageServer {
 public:
  // From a service's properties: "path" is the raster, and "minScale" and "maxScale" are optional.
  HRESULT Construct(const PropertySet& properties);
  HRESULT Load(const FileSystemPath& raster);
  // Fails when the raster has changed or gone since it was loaded; the object must then be built anew.
  HRESULT Activate() const;

  const PropertySet& Properties() const { return properties_; }
  const RasterInfo& Info() const { return info_; }
  double MinScale() const;  // 0 is no limit.
  double MaxScale() const;

  const FileSystemPath& RasterPath() const { return path_; }
  // The raster's own no-data value, else one that its cells cannot hold or rarely do.
  double NoDataValue() const;

  // The raster, for one thread to draw from.
  HRESULT OpenRaster(RasterDataset& raster) const { return raster.Open(path_); }
  HRESULT ComputeStatistics(int band, RasterStatistics& statistics) const;

  // The service's root resource in the REST interface, as for a service without a cache.
  JsonObject ServiceJson(std::string_view capabilities) const;

 private:
  PropertySet properties_;
  FileSystemPath path_;
  int64_t modified_time_ = 0;
  RasterInfo info_;
};

}  // namespace zandrel

/*
 * Ties an image service to one raster by remembering its path, its description and the time it was
 * last modified. Loading opens the raster just long enough to read the description; later draws
 * and statistics open it again by path. Activation compares the file's time with the remembered
 * one, which tells whether the description still holds.
 */
#include "platform/raster/image_server.h"

#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"

namespace zandrel {

HRESULT ImageServer::Construct(const PropertySet& properties) {
  const std::string path = properties["path"].Text();
  if (path.empty()) return Fail(E_INVALIDARG, "The image service has no 'path' property.");
  // Load clears the whole object, properties included, so they can be stored only after it. When
  // it fails, the object stays empty and Activate reports that there is no raster.
  RETURN_IF_FAILED(Load(path));
  properties_ = properties;
  return S_OK;
}

HRESULT ImageServer::Load(const FileSystemPath& raster) {
  *this = {};
  // Taken before the raster is opened: if the file is replaced while it is being read, the older
  // time is kept and Activate notices the change.
  const int64_t modified_time = raster.ModifiedTime();
  RasterDataset dataset;
  RETURN_IF_FAILED(dataset.Open(raster));
  path_ = raster;
  modified_time_ = modified_time;
  info_ = dataset.Info();
  return S_OK;
}

HRESULT ImageServer::Activate() const {
  if (path_.IsEmpty()) return Fail(E_UNEXPECTED, "The image server has no raster.");
  if (path_.ModifiedTime() != modified_time_) return Fail(E_FAIL, "The raster '{}' has changed.", path_.Text());
  return S_OK;
}

double ImageServer::MinScale() const { return properties_["minScale"].AsDouble().value_or(0); }
double ImageServer::MaxScale() const { return properties_["maxScale"].AsDouble().value_or(0); }

double ImageServer::NoDataValue() const {
  if (info_.no_data) return *info_.no_data;
  // Signed bytes share the value of 16-bit cells, which they cannot hold themselves. Both
  // floating-point types use the lowest finite 32-bit float, and the types not named here fall
  // back to 0.
  switch (info_.pixel_type) {
    case PixelType::kS8:
    case PixelType::kS16:
      return -32768;
    case PixelType::kS32:
      return -2147483648.0;
    case PixelType::kF32:
    case PixelType::kF64:
      return -3.4028234663852886e38;
    default:
      return 0;
  }
}

// Opens a dataset of its own for each call, so that threads sharing this object do not share a
// GDAL handle.
HRESULT ImageServer::ComputeStatistics(int band, RasterStatistics& statistics) const {
  RasterDataset raster;
  RETURN_IF_FAILED(OpenRaster(raster));
  return raster.ComputeStatistics(band, statistics);
}

JsonObject ImageServer::ServiceJson(std::string_view capabilities) const {
  return {{"name", path_.BaseName()},
          {"description", properties_["description"].Text()},
          {"copyrightText", properties_["copyright"].Text()},
          {"spatialReference", ToJson(info_.extent.spatial_reference)},
          {"extent", ToJson(info_.extent)},
          {"initialExtent", ToJson(info_.extent)},
          {"fullExtent", ToJson(info_.extent)},
          {"pixelSizeX", info_.pixel_size.x},
          {"pixelSizeY", info_.pixel_size.y},
          {"bandCount", info_.band_count},
          {"pixelType", RasterUtil::ConvertPixelType(info_.pixel_type)},
          {"minScale", MinScale()},
          {"maxScale", MaxScale()},
          {"singleFusedMapCache", false},
          {"capabilities", capabilities}};
}

}  // namespace zandrel

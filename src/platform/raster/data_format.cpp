#include "platform/raster/data_format.h"

#include <gdal.h>

#include <algorithm>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// Formats whose file holds its data: a grid, an image, a database file or a text of features.
constexpr std::string_view kSelfContainedFormats[] = {
    "GTiff", "COG",  "PNG",        "JPEG", "GIF",        "BMP",         "AAIGrid",
    "XYZ",   "GPKG", "GeoJSONSeq", "CSV",  "FlatGeobuf", "OpenFileGDB",
};
// The shapefile's driver, known by the extension of its files.
constexpr std::string_view kShapefileExtension = "shp";
// The drivers of JSON texts of features, known by their extension and the end of their names, are one format here.
constexpr std::string_view kJsonExtension = "json";
constexpr std::string_view kJsonFeatures = "JSON";

}  // namespace

std::string DataFormatOf(const FileSystemPath& file) {
  GDALAllRegister();
  GDALDriverH driver = GDALIdentifyDriverEx(file.Native().c_str(), GDAL_OF_RASTER | GDAL_OF_VECTOR, nullptr, nullptr);
  if (!driver) return {};
  const char* extension = GDALGetMetadataItem(driver, GDAL_DMD_EXTENSION, nullptr);
  const std::string name = GDALGetDriverShortName(driver);
  if (extension && EqualsNoCase(extension, kShapefileExtension)) return std::string(kShapefileExtension);
  if (extension && EqualsNoCase(extension, kJsonExtension) && name.ends_with(kJsonFeatures)) {
    return std::string(kJsonFeatures);
  }
  return name;
}

bool IsSelfContainedFormat(std::string_view format) {
  return format == kShapefileExtension || format == kJsonFeatures ||
         std::ranges::any_of(kSelfContainedFormats, [&](std::string_view name) { return EqualsNoCase(name, format); });
}

}  // namespace zandrel

#pragma once

namespace zandrel {

enum class ExportFormatCode {
  kShapefile = 0,
  kCsv = 1,
  kFileGeodatabase = 2,
  kScenePackage = 3,
  kFeatureCollection = 4,
  kGeoJson = 5,
  kExcel = 6,
  kServiceDefinition = 7,  // The whole service, and so no format for its data.
  kGeoPackage = 8,
};

}  // namespace zandrel

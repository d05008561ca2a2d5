#pragma once

namespace zandrel {

// Both cooking tools begin with these.
namespace service_param {
enum : int { kServerName, kObjectName, kDataFrame };
}

namespace generate_param {
using namespace service_param;
enum : int {
  kOutFolder = kDataFrame + 1,
  kTilingSchemeType,
  kScalesType,
  kNumOfScales,
  kDpi,
  kTileWidth,
  kTileHeight,
  kMapOrLayers,
  kTilingSchema,
  kTileOrigin,
  kLevels,
  kLayer,
  kThreadCount,
  kAntialiasing,
  kCacheFormat,
  kCompressionQuality,
  kOutServerName,
  kOutObjectName,
};
}  // namespace generate_param

namespace update_param {
using namespace service_param;
enum : int {
  kLayer = kDataFrame + 1,
  kConstrainingExtent,
  kLevels,
  kUpdateMode,
  kThreadCount,
  kAntialiasing,
  kOutServerName,
  kOutObjectName,
};
}  // namespace update_param

}  // namespace zandrel

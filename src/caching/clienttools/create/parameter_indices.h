#pragma once

namespace zandrel::CacheCreation {

enum Param {
  kService,
  kCacheDirectory,
  kSchemeType,
  kScalesType,
  kScaleCount,
  kDpi,
  kTileSize,
  kSchemeFile,
  kOrigin,
  kScales,
  kTileFormat,
  kQuality,
  kStorageFormat,
  kOutService,
};

}  // namespace zandrel::CacheCreation

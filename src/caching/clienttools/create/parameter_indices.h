/*
 * Gives each parameter of the cache creation tool its position and name, shared by declaration,
 * validation and job inputs so that they all address the same value.
 */
#pragma once

#include "caching/jobs/client/input_service.h"

namespace zandrel::CacheCreation {

inline constexpr ParameterPosition kService = kInputService;
inline constexpr ParameterPosition kCacheDirectory{1, "service_cache_directory"};
inline constexpr ParameterPosition kSchemeType{2, "tiling_scheme_type"};
inline constexpr ParameterPosition kScalesType{3, "scales_type"};
inline constexpr ParameterPosition kScaleCount{4, "num_of_scales"};
inline constexpr ParameterPosition kDpi{5, "dots_per_inch"};
inline constexpr ParameterPosition kTileSize{6, "tile_size"};
// Positions are not the display order: this one is 7, yet the tool gives it display order 3.
inline constexpr ParameterPosition kSchemeFile{7, "predefined_tiling_scheme"};
inline constexpr ParameterPosition kOrigin{8, "tile_origin"};
inline constexpr ParameterPosition kScales{9, "scales"};
inline constexpr ParameterPosition kTileFormat{10, "cache_tile_format"};
inline constexpr ParameterPosition kQuality{11, "tile_compression_quality"};
inline constexpr ParameterPosition kStorageFormat{12, "storage_format"};
inline constexpr ParameterPosition kOutService{13, "out_service_url"};

}  // namespace zandrel::CacheCreation

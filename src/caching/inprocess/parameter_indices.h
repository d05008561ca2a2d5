/*
 * Pairs each parameter of the two cooking tools with its zero-based position and its name, so that
 * declaring and reading a parameter use the same constant. Both tools share the first three
 * positions, number their own parameters from 3 and end with two outputs. The numbers in each list
 * have no gaps, so inserting a parameter means shifting those after it.
 */
#pragma once

#include "module/parameter_factory.h"

namespace zandrel {

// Both cooking tools begin with these, and end with the server and the service that they cooked.
namespace service_param {
inline constexpr ParameterPosition kServerName{0, "server_name"};
inline constexpr ParameterPosition kObjectName{1, "object_name"};
inline constexpr ParameterPosition kDataFrame{2, "data_frame"};
}  // namespace service_param

namespace generate_param {
using namespace service_param;
inline constexpr ParameterPosition kOutFolder{3, "out_folder"};
inline constexpr ParameterPosition kTilingSchemeType{4, "tiling_scheme_type"};
inline constexpr ParameterPosition kScalesType{5, "scales_type"};
inline constexpr ParameterPosition kNumOfScales{6, "num_of_scales"};
inline constexpr ParameterPosition kDpi{7, "dpi"};
inline constexpr ParameterPosition kTileWidth{8, "tile_width"};
inline constexpr ParameterPosition kTileHeight{9, "tile_height"};
inline constexpr ParameterPosition kMapOrLayers{10, "map_or_layers"};
// A file named here takes precedence over the scales in kLevels when the cache is laid out.
inline constexpr ParameterPosition kTilingSchema{11, "tiling_schema"};
inline constexpr ParameterPosition kTileOrigin{12, "tile_origin"};
inline constexpr ParameterPosition kLevels{13, "levels"};
inline constexpr ParameterPosition kLayer{14, "Layer"};
inline constexpr ParameterPosition kThreadCount{15, "thread_count"};
inline constexpr ParameterPosition kAntialiasing{16, "Antialiasing"};
inline constexpr ParameterPosition kCacheFormat{17, "cache_format"};
inline constexpr ParameterPosition kCompressionQuality{18, "tile_compression_quality"};
// The outputs follow the tool's own parameters: 3 shared and 16 own ones fill 0 to 18, which
// leaves 19 and 20.
inline constexpr ParameterPosition kOutServerName{19, "out_server_name"};
inline constexpr ParameterPosition kOutObjectName{20, "out_object_name"};
}  // namespace generate_param

namespace update_param {
using namespace service_param;
// Same name as in generate_param, but position 3 instead of 14. Code that imports both namespaces
// finds such names ambiguous.
inline constexpr ParameterPosition kLayer{3, "Layer"};
inline constexpr ParameterPosition kConstrainingExtent{4, "constraining_extent"};
inline constexpr ParameterPosition kLevels{5, "levels"};
inline constexpr ParameterPosition kUpdateMode{6, "update_mode"};
inline constexpr ParameterPosition kThreadCount{7, "thread_count"};
inline constexpr ParameterPosition kAntialiasing{8, "Antialiasing"};
// Here 3 shared and 6 own parameters fill 0 to 8.
inline constexpr ParameterPosition kOutServerName{9, "out_server_name"};
inline constexpr ParameterPosition kOutObjectName{10, "out_object_name"};
}  // namespace update_param

}  // namespace zandrel

#pragma once

#include <string_view>

namespace zandrel::TileManagement {

enum Param { kService, kScales, kUpdateMode, kInstances, kArea, kExtent, kWait, kPortalUrl, kJobUrl };

inline constexpr std::string_view kUpdateModes = "RECREATE_EMPTY_TILES, RECREATE_ALL_TILES, DELETE_TILES";
inline constexpr std::string_view kHostedUpdateModes = "RECREATE_ALL_TILES, DELETE_TILES";

}  // namespace zandrel::TileManagement

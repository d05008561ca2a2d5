/*
 * Fixes the position and name of each parameter of the tile management tool, and the update modes
 * on offer, so that validation, defaults and job submission read the same slots.
 */
#pragma once

#include <string_view>

#include "caching/jobs/client/input_service.h"

namespace zandrel::TileManagement {

inline constexpr ParameterPosition kService = kInputService;
inline constexpr ParameterPosition kScales{1, "scales"};
inline constexpr ParameterPosition kUpdateMode{2, "update_mode"};
inline constexpr ParameterPosition kInstances{3, "num_of_caching_service_instances"};
inline constexpr ParameterPosition kArea{4, "area_of_interest"};
inline constexpr ParameterPosition kExtent{5, "update_extent"};
inline constexpr ParameterPosition kWait{6, "wait_for_job_completion"};
inline constexpr ParameterPosition kPortalUrl{7, "portal_url"};
inline constexpr ParameterPosition kJobUrl{8, "out_job_url"};

inline constexpr std::string_view kUpdateModes = "RECREATE_EMPTY_TILES, RECREATE_ALL_TILES, DELETE_TILES";
// Leaves out RECREATE_EMPTY_TILES, so a list taken from here must not be swapped with the one
// above.
inline constexpr std::string_view kHostedUpdateModes = "RECREATE_ALL_TILES, DELETE_TILES";

}  // namespace zandrel::TileManagement

/*
 * Ties each parameter's position to its name in one place, so that declaration, validation and run
 * agree. After the service the positions go from 1 to 7, without gaps.
 */
#pragma once

#include "caching/jobs/client/input_service.h"

namespace zandrel::StatusManagement {

inline constexpr ParameterPosition kService = kInputService;
inline constexpr ParameterPosition kMode{1, "manage_mode"};
inline constexpr ParameterPosition kScales{2, "scales"};
inline constexpr ParameterPosition kInstances{3, "num_of_caching_service_instances"};
inline constexpr ParameterPosition kReportFolder{4, "report_folder"};
inline constexpr ParameterPosition kArea{5, "area_of_interest"};
inline constexpr ParameterPosition kExtent{6, "report_extent"};
inline constexpr ParameterPosition kOutputFolder{7, "output_folder"};

}  // namespace zandrel::StatusManagement

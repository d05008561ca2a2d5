#pragma once

namespace zandrel::StatusManagement {

enum Param { kService, kMode, kScales, kInstances, kReportFolder, kArea, kExtent, kOutputFolder };

}  // namespace zandrel::StatusManagement

#pragma once

#include "caching/jobs/client/input_service.h"

// The rules of "ManageMapServerCacheStatus" beyond the standard ones.
namespace zandrel::StatusManagement {

// Whether the mode is one that leaves a report.
bool WantsReport(IArray& values);
// Switches the parameters of a report on or off, by the mode.
void EnableReportParameters(IArray& values);

// Opens the service, if one is given. A newly chosen one must be cached, and supplies what the user has not set.
HRESULT ValidateInputService(IArray& values, IGPMessages& messages, InputService& service, RemoteService& running);
// A bundle report needs a cache that has bundles, and a folder that holds no earlier report.
HRESULT ValidateManageMode(IArray& values, IGPMessages& messages, const RemoteService& running);

}  // namespace zandrel::StatusManagement
